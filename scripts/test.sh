#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer; then
# the test programs whose code runs threads (the scan's and the command
# line's and command layer's) once more under ThreadSanitizer, bounded in
# time; then every fuzzing harness for a bounded time (KESTRILO_FUZZ_SECONDS
# each, default 60). Between the Linux tests and the sanitizers, the Windows
# cross-build: its libraries (scripts/windows-deps.sh, cached), its build in
# build-windows, its tests under wine in a prefix made for this run, and
# scripts/windows-check.sh, which holds its output against the Linux build's.
# KESTRILO_SKIP_WINDOWS=1 skips the Windows steps, KESTRILO_SKIP_SANITIZERS=1
# the sanitizer builds, KESTRILO_SKIP_FUZZ=1 the fuzzing.
# The window's WebDriver tests run only in the normal build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Each step's wall time goes to standard error when it ends, for the budget.
step_started=$SECONDS
step_done() {
    echo "== step '$1' took $((SECONDS - step_started)) s" >&2
    step_started=$SECONDS
}
deps_options=()
[ "${KESTRILO_SKIP_WINDOWS:-}" = 1 ] || deps_options=(--windows)
"$root/scripts/install-deps.sh" "${deps_options[@]}"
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

if [ "${KESTRILO_SKIP_WINDOWS:-}" != 1 ]; then
  windows_deps=$("$root/scripts/windows-deps.sh")
  step_done "windows libraries"
  # One wine prefix for the run: the build runs the test programs to list
  # their tests, then the tests and the check run in it.
  wine_home=$(mktemp -d -t kestrilo-wine.XXXXXX)
  export WINEPREFIX=$wine_home/prefix WINEDEBUG=-all
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$wine_home"' EXIT
  "$root/scripts/wine-prefix.sh"
  step_done "wine prefix"
  # Optimised as the Linux build, without debug information: nothing reads it
  # here, and it costs about two fifths of each file's compile time and ten
  # times the bytes the static links go through.
  "$root/scripts/build.sh" build-windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DKESTRILO_WINDOWS_DEPS="$windows_deps" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
  step_done "windows build"
  ctest --test-dir "$root/build-windows" --output-on-failure -j"$jobs"
  step_done "windows tests"
  "$root/scripts/windows-check.sh" "$root/build" "$root/build-windows"
  step_done "windows check"
fi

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
