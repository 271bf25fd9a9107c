#!/usr/bin/env bash
# The rows benchmark: recover_files reading the rows the page sends back.
#
#   BUILD=path/to/build bench/rows/run-bench.sh [BEFORE_SOURCE]
#
# 1. Three scans (--dump-image quick, deep, and quick --sort size_asc, as the
#    page gets its rows) of the synthetic volume of RECORDS records (default
#    208,077; bench/make_bench_volume.cpp) give the argument text of one
#    recover_files call: their `files` one after the other, 60,000 rows and
#    about 30 MB. The call is made through the command layer (rows_bench call)
#    with the text that lacks `target`, so that it reads `path` and every row
#    and ends with the argument error for `target`: its seconds and its peak
#    resident set beyond the caller's (the command's own copy of the text, which
#    its task on the pool holds while it reads, counts in it). Beside it, the
#    same text parsed into a tree of values alone (rows_bench tree), and through
#    the event parser with a handler that keeps nothing (rows_bench sax), the
#    floor under the call's reading on a machine as loaded as now. Targets:
#    the call's peak within twice the text, the parse within 0.3 s.
# 2. Recovering every row through the command layer against ntfsundelete -u
#    (ntfs-3g) recovering every deleted file of the same volume, into /dev/shm.
#    ntfs-3g cannot mount the synthetic volume (it holds no system files
#    beyond their records), so this runs on an mkntfs volume that
#    make_many_deleted fills with DELETED files (default 20,000, a scan's row
#    limit, so that one quick scan lists all of them). Needs mkntfs,
#    ntfsundelete and the build's tools/make_many_deleted.
#
# Each runs with the command layer of this tree and, when BEFORE_SOURCE (the
# argument, or the environment variable BEFORE) names the source tree of an
# earlier commit (say a detached `git worktree add`), with that one's as well:
# the driver is built against each tree in $OUT/rows-bench-{after,before}.
# Run it under `taskset -c 2-7` to keep it off the cores of other timing runs.
#
# See bench_common.sh for BUILD, KESTRILO, OUT, RUNS (here the runs of each
# measurement, whose medians are shown; default 10).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../bench_common.sh"

RECORDS=${RECORDS:-208077}
DELETED=${DELETED:-20000}
BEFORE=${1:-${BEFORE:-}}
MAKE_MANY_DELETED=${MAKE_MANY_DELETED:-$BUILD/tools/make_many_deleted}
MKNTFS=${MKNTFS:-$(PATH="$PATH:/usr/sbin:/sbin" command -v mkntfs || true)}
NTFSUNDELETE=${NTFSUNDELETE:-$(PATH="$PATH:/usr/sbin:/sbin" command -v ntfsundelete || true)}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# build_driver NAME SOURCE: the driver built against SOURCE's command layer.
build_driver() {
    local build=$OUT/rows-bench-$1
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRILO_SOURCE="$2" >/dev/null ||
        die "cannot configure the driver against $2"
    cmake --build "$build" --target rows_bench -j "${JOBS:-6}" >/dev/null || die "cannot build the driver against $2"
    echo "$build/rows_bench"
}

# runs DRIVER MODE ARGS: RUNS lines of the driver's "seconds peak-MiB text-MiB reply".
runs() {
    local i
    for ((i = 0; i < RUNS; i++)); do
        "$1" "$2" "$3" || die "rows_bench $2 $3 failed"
    done
}

# report LABEL LINES: the medians of the driver's lines.
report() {
    local label=$1 lines=$2 seconds peak text
    seconds=$(cut -d' ' -f1 <<<"$lines" | median)
    peak=$(cut -d' ' -f2 <<<"$lines" | median)
    text=$(head -1 <<<"$lines" | cut -d' ' -f3)
    printf '%-28s %8s s  %8s MiB beyond the caller  (%sx the text; runs: %s)\n' "$label" "$seconds" "$peak" \
        "$(ratio "$peak" "$text")" "$(cut -d' ' -f1 <<<"$lines" | tr '\n' ' ' | sed 's/ $//')"
}

drivers=(after)
declare -A driver
driver[after]=$(build_driver after "$here/../..")
if [[ -n $BEFORE ]]; then
    [[ -f $BEFORE/CMakeLists.txt && -d $BEFORE/src/app ]] || die "no source tree at $BEFORE"
    drivers+=(before)
    driver[before]=$(build_driver before "$(cd "$BEFORE" && pwd)")
fi

# 1. The rows of three scans of the synthetic volume.
image=$(make_volume "rows-$RECORDS" --records "$RECORDS")
cat "$image" >/dev/null  # into the page cache
scans=()
for scan in "quick" "deep" "quick --sort size_asc"; do
    json=$OUT/rows-$RECORDS.$(tr ' ' '_' <<<"$scan").json
    # shellcheck disable=SC2086  # the scan's words
    "$KESTRILO" --dump-image "$image" $scan >"$json" || die "the scan $scan failed"
    scans+=("$json")
done
args=$OUT/rows-$RECORDS.args.json
made=$("${driver[after]}" make-args "$image" "$OUT/rows-target" "$args" "${scans[@]}")

echo "kestrilo:        $KESTRILO"
echo "volume:          $image ($RECORDS records)"
echo "arguments:       $made (three scans: quick, deep, quick --sort size_asc)"
echo "timing:          median of $RUNS runs, page cache warm"
replies=()
for name in "${drivers[@]}"; do
    calls=$(runs "${driver[$name]}" call "$args.read")
    trees=$(runs "${driver[$name]}" tree "$args.read")
    events=$(runs "${driver[$name]}" sax "$args.read")
    report "[$name] recover_files" "$calls"
    report "[$name] tree parse" "$trees"
    report "[$name] bare event parse" "$events"
    replies+=("$(head -1 <<<"$calls" | cut -d' ' -f4-)")
done
echo "reply:           ${replies[0]}"
for reply in "${replies[@]}"; do
    [[ $reply == "${replies[0]}" ]] || die "the replies differ: $reply"
done

# 2. Every row recovered through the command layer against ntfsundelete -u.
echo
if [[ -z $MKNTFS || -z $NTFSUNDELETE || ! -x $MAKE_MANY_DELETED ]]; then
    echo "ntfsundelete:    skipped (needs mkntfs, ntfsundelete and $MAKE_MANY_DELETED)"
    exit 0
fi
[[ -d /dev/shm && -w /dev/shm ]] || die "/dev/shm is needed"
real=$OUT/rows-real-$DELETED.img
if [[ ! -f $real ]]; then
    truncate -s 256M "$real.part"
    "$MKNTFS" -F -f -q -T -c 4096 -s 512 -p 0 -H 0 -S 0 -L BENCH "$real.part" >/dev/null 2>&1 ||
        die "mkntfs failed"
    "$MAKE_MANY_DELETED" "$real.part" "$DELETED" >/dev/null || die "make_many_deleted failed"
    mv "$real.part" "$real"
fi
cat "$real" >/dev/null
target=$(mktemp -d /dev/shm/kestrilo-rows.XXXXXX)
trap 'rm -rf "$target"' EXIT
"$KESTRILO" --dump-image "$real" quick >"$OUT/rows-real.quick.json" || die "the scan of $real failed"
real_made=$("${driver[after]}" make-args "$real" "$target/out" "$OUT/rows-real.args.json" "$OUT/rows-real.quick.json")
echo "volume:          $real (mkntfs, $DELETED deleted files)"
echo "arguments:       $real_made"

fresh() {
    rm -rf "$target/out"
    mkdir -p "$target/out"
}
# counted DIR: the files recovered into DIR, which must be every deleted one.
counted() {
    local files
    files=$(find "$1" -type f | wc -l)
    [[ $files -eq $DELETED ]] || die "$files files recovered, not $DELETED"
}
undelete=()
for ((i = 0; i < RUNS; i++)); do
    fresh
    start=$(date +%s%N)
    "$NTFSUNDELETE" "$real" -u -m '*' -d "$target/out" -q >/dev/null 2>&1 || die "ntfsundelete failed"
    end=$(date +%s%N)
    counted "$target/out"
    undelete+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }')")
done
t_undelete=$(printf '%s\n' "${undelete[@]}" | median)
printf '%-28s %8s s  (runs: %s)\n' "ntfsundelete -u" "$t_undelete" "${undelete[*]}"
for name in "${drivers[@]}"; do
    lines=
    for ((i = 0; i < RUNS; i++)); do
        fresh
        lines+=$("${driver[$name]}" call "$OUT/rows-real.args.json")$'\n'
        counted "$target/out"
    done
    lines=${lines%$'\n'}
    report "[$name] recover_files" "$lines"
    t_call=$(cut -d' ' -f1 <<<"$lines" | median)
    echo "[$name] ratio to ntfsundelete -u: $(ratio "$t_call" "$t_undelete")"
done
