#!/usr/bin/env bash
# Builds the fuzzing configuration (clang-19, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs every harness for a
# bounded time, two at a time on a two-core machine:
#
#   fuzz/run-fuzzers.sh [harness...]        # default: all of them
#
# KESTRILO_FUZZ_SECONDS sets each harness's time (default 60). The seeds are
# made by the build (and from build/test-images/sample.img when the normal
# build's tests have made it); what a run finds that is new stays in
# build-fuzz/fuzz-corpus for the next local run. A crash, a hang (over 10 s
# for one input) or a memory use over 2 GiB fails the run; its input is copied
# into fuzz/regressions/<harness>/, which the normal build's tests replay.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${KESTRILO_FUZZ_SECONDS:-60}
jobs=${KESTRILO_FUZZ_JOBS:-$(nproc)}
harnesses=("$@")
((${#harnesses[@]})) || harnesses=(boot_sector file_record mapping_pairs scan_records_json whole_image)

CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DKESTRILO_FUZZ=ON -DKESTRILO_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target kestrilo_fuzzers

rm -rf "$build/fuzz-seeds" "$build/fuzz-artifacts" "$build/fuzz-logs"
"$build/fuzz/make_fuzz_seeds" "$build/fuzz-seeds" "$root/build/test-images/sample.img"
mkdir -p "$build/fuzz-logs"

run_one() {
    local harness=$1
    local corpus=$build/fuzz-corpus/$harness artifacts=$build/fuzz-artifacts/$harness/
    local dirs=("$corpus" "$build/fuzz-seeds/$harness")
    [ -d "$root/fuzz/regressions/$harness" ] && dirs+=("$root/fuzz/regressions/$harness")
    mkdir -p "$corpus" "$artifacts"
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/fuzz/fuzz_$harness" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$artifacts" "${dirs[@]}" \
        >"$build/fuzz-logs/$harness.log" 2>&1
}

pids=()
for harness in "${harnesses[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    run_one "$harness" &
    pids+=("$!")
done

failed=0
for i in "${!harnesses[@]}"; do
    harness=${harnesses[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    log=$build/fuzz-logs/$harness.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    printf '%-18s %10s runs in %ss (%s/s)\n' "$harness" "${runs:-?}" "$seconds" "${rate:-?}"
    if ((status != 0)); then
        failed=1
        echo "fuzz_$harness failed (status $status); its log:" >&2
        tail -n 60 "$log" >&2
        mkdir -p "$root/fuzz/regressions/$harness"
        for found in "$build/fuzz-artifacts/$harness"/*; do
            [ -f "$found" ] || continue
            cp "$found" "$root/fuzz/regressions/$harness/"
            echo "kept as fuzz/regressions/$harness/$(basename "$found")" >&2
        done
    fi
done
exit "$failed"
