#!/usr/bin/env bash
# The $MFT benchmark: on a synthetic volume of RECORDS records (default
# 1,000,000, DELETED_SHARE of them deleted files, default 0.5), from the page
# cache, compares
#   - reading exactly the $MFT's bytes (dd, fragment by fragment),
#   - kestrilo --diagnose,
#   - kestrilo --dump-image quick (its JSON to /dev/null),
# and reports the peak resident set of each of the two. With COMPARE_RECORDS
# set (say 2000000), a second volume of that many records and the same
# deleted share shows whether the peaks grow with the volume.
#
#   BUILD=path/to/build bench/run_mft_bench.sh
#
# The read's own speed depends on how the page cache holds the volume (a file
# cached in large folios reads several times faster than one cached page by
# page), so compare the figures of one run with each other, not across runs.
#
# See bench_common.sh for BUILD, KESTRILO, OUT, RUNS. Volumes are sparse files
# of about 1 GB of data per million records, kept in $OUT for the next run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_common.sh"

RECORDS=${RECORDS:-1000000}
DELETED_SHARE=${DELETED_SHARE:-0.5}

# dd_mft IMAGE: a command reading the $MFT's fragments of IMAGE to /dev/null.
dd_mft() {
    local image=$1 command=""
    while read -r offset length; do
        command+="dd if=$image of=/dev/null bs=1M iflag=skip_bytes,count_bytes skip=$offset count=$length status=none; "
    done <"$image.layout"
    echo "$command"
}

measure() {
    local records=$1
    local image
    image=$(make_volume "mft-$records-$DELETED_SHARE" --records "$records" --deleted-share "$DELETED_SHARE")
    cat "$image" >/dev/null  # into the page cache

    local t_read t_diag t_quick rss rss_diag
    t_read=$(seconds "$(dd_mft "$image")")
    t_diag=$(seconds "$KESTRILO --diagnose $image")
    t_quick=$(seconds "$KESTRILO --dump-image $image quick")
    rss=$(peak_rss_mib "$KESTRILO --dump-image $image quick")
    rss_diag=$(peak_rss_mib "$KESTRILO --diagnose $image")
    "$KESTRILO" --dump-image "$image" quick >"$OUT/mft-$records.quick.json"
    local summary
    summary=$(grep -m1 '"text"' "$OUT/mft-$records.quick.json" | sed 's/^ *"text": //')

    echo "volume:          $image ($records records, deleted share $DELETED_SHARE)"
    echo "scan summary:    $summary"
    echo "read \$MFT (dd):  ${t_read} s"
    echo "--diagnose:      ${t_diag} s  ($(ratio "$t_diag" "$t_read")x the read)"
    echo "quick scan:      ${t_quick} s  ($(ratio "$t_quick" "$t_read")x the read)"
    echo "quick peak RSS:  ${rss} MiB"
    echo "--diagnose peak RSS: ${rss_diag} MiB"
}

timer=$(have_hyperfine && echo "hyperfine mean of $RUNS runs" || echo "best of $RUNS runs")
echo "kestrilo:        $KESTRILO"
echo "timing:          $timer, page cache warm"
measure "$RECORDS"
if [[ -n ${COMPARE_RECORDS:-} ]]; then
    echo
    measure "$COMPARE_RECORDS"
fi
