#!/usr/bin/env bash
# Recovery benchmark.
#
#   bench/recover/run-bench.sh
#
# 1. Throughput: recovering one 1 GiB file in BENCH_FRAGMENTS fragments (default
#    1024, shuffled over the image) from a page-cached image, against cp of a
#    page-cached 1 GiB file into the same folder. Target: within 1.5x of cp.
#    A recovery puts its files on the disk before it names them, so it is also
#    set against cp followed by a sync of the target's file system.
# 2. Many small files: BENCH_SMALL (default 10000) files of 16 KiB each into
#    the disk folder, against cp -r of as many files and a sync.
# 3. Memory: the peak resident set size of recovering a row whose size claims
#    1 TiB (over a run that runs off the image's end, and over sparse clusters).
#    Target: tens of MiB.
#
# Environment: BENCH_BUILD (build folder of the driver, default
# build-bench-recover in the tree), BENCH_DIR (work folder for the 2 GiB of
# image and outputs, default BENCH_BUILD/work), BENCH_RUNS (timed runs of
# each, default 7), BENCH_FRAGMENTS. A target on the image's file system is
# refused, so the comparison runs with the image in /dev/shm and the target on
# the work folder's disk, and with the image on disk and the target in
# /dev/shm; /dev/shm is needed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BENCH_BUILD:-$root/build-bench-recover}
work=${BENCH_DIR:-$build/work}
runs=${BENCH_RUNS:-7}
fragments=${BENCH_FRAGMENTS:-1024}
small=${BENCH_SMALL:-10000}
timer=/usr/bin/time
[[ -x $timer ]] || { echo "$0: $timer is needed (Debian package time)" >&2; exit 1; }

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DKESTRILO_TESTS=OFF >/dev/null
cmake --build "$build" --target recover_bench >/dev/null
driver=$build/bench/recover/recover_bench
[[ -d /dev/shm && -w /dev/shm ]] || { echo "$0: /dev/shm is needed" >&2; exit 1; }

mkdir -p "$work"
image=$work/image.raw
plain=$work/plain.bin
gib=$((1 << 30))
image_size=$((gib + fragments * 4096))
if [[ ! -f $image || $(stat -c %s "$image") -ne $image_size ]]; then
    echo "making a $image_size-byte image of random bytes..."
    dd if=/dev/urandom of="$image" bs=1M count=$((image_size / 1048576 + 1)) status=none
    truncate -s "$image_size" "$image"
fi
if [[ ! -f $plain || $(stat -c %s "$plain") -ne $gib ]]; then
    dd if="$image" of="$plain" bs=1M count=1024 status=none
fi
cat "$image" "$plain" >/dev/null  # into the page cache

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
minimum() { sort -g | head -1; }

fresh() {
    rm -rf "$1"
    mkdir -p "$1"
    sync
}

# Times cp and the recovery (from IMAGE) into one folder, alternating, and
# prints the figures.
compare() {
    local label=$1 folder=$2 image=$3
    local cp_times=() synced_times=() recover_times=() rss=()
    for ((i = 1; i <= runs; i++)); do
        fresh "$folder"
        "$timer" -f '%e %M' -o "$work/time" cp "$plain" "$folder/"
        cp_times+=("$(cut -d' ' -f1 "$work/time")")

        fresh "$folder"
        "$timer" -f '%e %M' -o "$work/time" sh -c 'cp "$1" "$2/" && sync -f "$2"' - "$plain" "$folder"
        synced_times+=("$(cut -d' ' -f1 "$work/time")")

        fresh "$folder"
        "$timer" -f '%e %M' -o "$work/time" \
            "$driver" "$image" "$folder" fragmented "$fragments" >"$work/report"
        recover_times+=("$(cut -d' ' -f1 "$work/time")")
        rss+=("$(cut -d' ' -f2 "$work/time")")
        local written
        written=$(stat -c %s "$folder/mft-1_fragmented.bin")
        [[ $written -eq $gib ]] || { echo "$0: recovered $written bytes, not $gib" >&2; exit 1; }
    done
    rm -rf "$folder"
    local cp_median cp_min recover_median recover_min
    cp_median=$(printf '%s\n' "${cp_times[@]}" | median)
    cp_min=$(printf '%s\n' "${cp_times[@]}" | minimum)
    recover_median=$(printf '%s\n' "${recover_times[@]}" | median)
    recover_min=$(printf '%s\n' "${recover_times[@]}" | minimum)
    echo "[$label] cp 1 GiB:      ${cp_times[*]} s (median $cp_median, min $cp_min)"
    echo "[$label] cp and sync:   ${synced_times[*]} s (median $(printf '%s\n' "${synced_times[@]}" | median))"
    echo "[$label] recover 1 GiB: ${recover_times[*]} s (median $recover_median, min $recover_min)," \
        "$fragments fragments, peak RSS $(printf '%s\n' "${rss[@]}" | sort -g | tail -1) KiB"
    awk -v rm="$recover_median" -v cm="$cp_median" -v rn="$recover_min" -v cn="$cp_min" -v l="$label" \
        'BEGIN { printf "[%s] ratio recover/cp: median %.2f, min %.2f (target <= 1.50)\n", l, rm / cm, rn / cn }'
}

shm=$(mktemp -d /dev/shm/kestrilo-bench.XXXXXX)
trap 'rm -rf "$shm"' EXIT
cp "$image" "$shm/image.raw"
compare "image in /dev/shm, target on disk" "$work/out" "$shm/image.raw"
rm -f "$shm/image.raw"
# A memory file system takes the disk's write-back out of both figures.
compare "target in /dev/shm" "$shm/out" "$image"
echo "driver: $(cat "$work/report")"

# Many small files into the disk folder, the image in /dev/shm.
cp "$image" "$shm/image.raw"
mkdir -p "$shm/small"
for ((i = 0; i < small; i++)); do
    dd if="$image" of="$shm/small/mft-$((i + 1))_small.bin" bs=16K skip="$i" count=1 status=none
done
small_cp=() small_recover=()
for ((i = 1; i <= runs; i++)); do
    fresh "$work/out"
    "$timer" -f '%e' -o "$work/time" sh -c 'cp -r "$1/." "$2/" && sync -f "$2"' - "$shm/small" "$work/out"
    small_cp+=("$(cat "$work/time")")
    fresh "$work/out"
    "$timer" -f '%e' -o "$work/time" "$driver" "$shm/image.raw" "$work/out" small "$small" >"$work/report"
    small_recover+=("$(cat "$work/time")")
done
rm -rf "$work/out" "$shm/image.raw" "$shm/small"
echo "[$small small files, target on disk] cp -r and sync: ${small_cp[*]} s" \
    "(median $(printf '%s\n' "${small_cp[@]}" | median))"
echo "[$small small files, target on disk] recover:        ${small_recover[*]} s" \
    "(median $(printf '%s\n' "${small_recover[@]}" | median))"

out=$shm/out
for mode in tib-claim tib-sparse; do
    fresh "$out"
    "$timer" -f '%e %M' -o "$work/time" "$driver" "$image" "$out" "$mode" >"$work/report"
    read -r seconds rss <"$work/time"
    echo "$mode: $(cat "$work/report")"
    echo "$mode: wall $seconds s, peak RSS $rss KiB ($((rss / 1024)) MiB; target: tens of MiB)"
done
rm -rf "$out"
