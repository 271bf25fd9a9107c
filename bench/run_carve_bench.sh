#!/usr/bin/env bash
# The carving benchmark: deep scans from the page cache of two synthetic
# volumes with a small $MFT (4,096 records), one filled with zeros
# (ZERO_MIB, default 2048) and one with random bytes (RANDOM_MIB, default 100:
# random bytes hold a "BM" every 64 KiB or so, and a carve stops at 2,000
# rows, near 125 MiB). The carving rate is the volume's bytes over the time a
# deep scan takes beyond a quick one; reading the volume with cat is shown
# beside it.
#
#   BUILD=path/to/build bench/run_carve_bench.sh
#
# See bench_common.sh for BUILD, KESTRILO, OUT, RUNS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_common.sh"

ZERO_MIB=${ZERO_MIB:-2048}
RANDOM_MIB=${RANDOM_MIB:-100}

measure() {
    local fill=$1 mib=$2
    local image
    image=$(make_volume "carve-$fill-$mib" --records 4096 --fragments 1 --size-mib "$mib" --fill "$fill")
    cat "$image" >/dev/null

    local t_cat t_quick t_deep bytes carved
    t_cat=$(seconds "cat $image")
    t_quick=$(seconds "$KESTRILO --dump-image $image quick")
    t_deep=$(seconds "$KESTRILO --dump-image $image deep")
    bytes=$(stat -c %s "$image")
    "$KESTRILO" --dump-image "$image" deep >"$OUT/carve-$fill.deep.json"
    carved=$(grep -c '"method": "carve"' "$OUT/carve-$fill.deep.json" || true)
    echo "$fill volume:    $image ($bytes bytes, $carved carved rows)"
    echo "  cat:           ${t_cat} s  ($(awk -v b="$bytes" -v t="$t_cat" 'BEGIN { printf "%.2f", b / t / 1e9 }') GB/s)"
    echo "  quick scan:    ${t_quick} s"
    echo "  deep scan:     ${t_deep} s"
    echo "  carving:       $(awk -v b="$bytes" -v d="$t_deep" -v q="$t_quick" 'BEGIN { printf "%.2f", b / (d - q) / 1e9 }') GB/s of volume bytes"
}

timer=$(have_hyperfine && echo "hyperfine mean of $RUNS runs" || echo "best of $RUNS runs")
echo "kestrilo:        $KESTRILO"
echo "timing:          $timer, page cache warm"
measure zero "$ZERO_MIB"
measure random "$RANDOM_MIB"
