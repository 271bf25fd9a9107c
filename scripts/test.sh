#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer; then
# the test programs whose code runs threads (the scan's and the command
# line's and command layer's) once more under ThreadSanitizer, bounded in
# time; then every fuzzing harness for a bounded time (KESTRILO_FUZZ_SECONDS
# each, default 60). KESTRILO_SKIP_SANITIZERS=1 skips the sanitizer builds,
# KESTRILO_SKIP_FUZZ=1 the fuzzing.
# The window's WebDriver tests run only in the normal build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Each step's wall time goes to standard error when it ends, for the budget.
step_started=$SECONDS
step_done() {
    echo "== step '$1' took $((SECONDS - step_started)) s" >&2
    step_started=$SECONDS
}
"$root/scripts/install-deps.sh"
step_done install
jobs=$(nproc)

"$root/scripts/build.sh" build
step_done build
# The window's tests drive the real program under Xvfb; they run on their own
# after the others, bounded in time (CTest's TIMEOUT on top).
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" -E '^ui$'
step_done tests
ctest --test-dir "$root/build" --output-on-failure -R '^ui$' --timeout 900
step_done "window tests"

if [ "${KESTRILO_SKIP_SANITIZERS:-}" != 1 ]; then
  "$root/scripts/build.sh" build-asan -DKESTRILO_SANITIZE=ON
  step_done "sanitizer build"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" -E '^ui$'
  step_done "sanitizer tests"

  # ThreadSanitizer cannot share a build with AddressSanitizer: a build of its
  # own, of only the test programs that start threads.
  cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DKESTRILO_TSAN=ON >/dev/null
  cmake --build "$root/build-tsan" -j"$jobs" --target test_scan test_app
  step_done "thread sanitizer build"
  for suite in test_scan test_app; do
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      timeout 900 "$root/build-tsan/tests/$suite" --gtest_brief=1
  done
  step_done "thread sanitizer tests"
fi

if [ "${KESTRILO_SKIP_FUZZ:-}" != 1 ]; then
  "$root/fuzz/run-fuzzers.sh"
  step_done fuzzing
fi
