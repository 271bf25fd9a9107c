#!/usr/bin/env bash
# Compares what two builds of the program say, byte for byte: for changes that
# must not alter any output (a restructuring), run the build before and the
# build after over the same images and diff the trees of outputs.
#
#   tools/compare-builds.sh OLD_BUILD NEW_BUILD [WORK]
#
# Each build folder must hold src/app/kestrilo (src/shell/kestrilo in builds
# from before the program's entry moved to src/app) and the recovery driver
# tests/kestrilo_recover_rows. The images: the sample NTFS image of
# tools/make-test-image.sh and benchmark volumes of 4,096, 50,000 and
# 1,000,000 records (bench/make_bench_volume.cpp). On each image every program
# runs --diagnose and --dump-image with a set of argument lists (quick and deep,
# every sort word, methods, extensions, sizes, names, parents, limits), and
# recovers every row of a quick and of a deep scan (the quick one alone on the
# volume of random bytes, none on the largest) into a fresh folder in
# /dev/shm: its report and the SHA-256 of every file it wrote. Standard output,
# standard error and the exit status of each run are kept under
# WORK/{old,new}/IMAGE/, and the two trees are compared with diff -r. The images
# are hashed before and after: neither build may change them.
#
# Exit status 0 when every output is the same; 1 with the diff otherwise.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[[ $# -ge 2 ]] || { echo "usage: $0 OLD_BUILD NEW_BUILD [WORK]" >&2; exit 2; }
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
work=${3:-$(mktemp -d /var/tmp/kestrilo-compare.XXXXXX)}
mkdir -p "$work/images"

program_of() {
    local build=$1
    for candidate in "$build/src/app/kestrilo" "$build/src/shell/kestrilo"; do
        [[ -x $candidate ]] && { echo "$candidate"; return; }
    done
    echo "$0: no kestrilo in $build" >&2
    exit 2
}
driver_of() {
    [[ -x $1/tests/kestrilo_recover_rows ]] || { echo "$0: no tests/kestrilo_recover_rows in $1" >&2; exit 2; }
    echo "$1/tests/kestrilo_recover_rows"
}

# The images, made once per work folder.
images=()
sample=$work/images/sample.img
if [[ ! -f $sample ]]; then
    MAKE_TEST_IMAGE=${MAKE_TEST_IMAGE:-$new/tools/make_test_image} \
        "$root/tools/make-test-image.sh" "$sample" "$work/images/sample-manifest.json" >/dev/null
fi
images+=("$sample")
generator=${MAKE_BENCH_VOLUME:-$new/bench/make_bench_volume}
if [[ ! -x $generator ]]; then
    generator=$work/images/make_bench_volume
    [[ -x $generator ]] || c++ -O2 -std=c++23 -I "$root/src" -I "$root/tests" -o "$generator" \
        "$root/bench/make_bench_volume.cpp" "$root/tests/support/image_builder.cpp"
fi
volume() {
    local name=$1
    shift
    [[ -f $work/images/$name.img ]] || "$generator" "$work/images/$name.img" "$@" >/dev/null
    images+=("$work/images/$name.img")
}
volume small --records 4096 --size-mib 100 --fill zero
volume mixed --records 50000 --fragments 7 --folder-share 0.2 --size-mib 300 --fill random
volume large --records 1000000

dump_cases=(
    "quick:"
    "deep:deep"
    "size_asc:quick --sort size_asc"
    "name:quick --sort name"
    "record:quick --sort record"
    "time_desc:deep --sort time_desc"
    "unknown_sort:quick --sort sideways"
    "methods:deep --method carve"
    "method_empty:quick --method mft-empty --limit 50"
    "ext:deep --ext jpg;PNG,.txt *"
    "sizes:quick --min-size 1k --max-size 100000"
    "name_parent:quick --name a --parent Q --recoverable"
    "limits:quick --limit 7"
    "limit_zero:quick --limit 0"
    "limit_big:quick --limit 25000"
    "unknown_arg:quick --bogus x"
)

run_one() {  # OUT_PREFIX COMMAND...
    local prefix=$1
    shift
    set +e
    "$@" >"$prefix.out" 2>"$prefix.err"
    echo $? >"$prefix.status"
    set -e
}

# Hashes of the files a recovery wrote, by name.
hashes_of() {
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0r sha256sum)
}

target=/dev/shm/kestrilo-compare-target
for side in old new; do
    build=$old
    [[ $side == new ]] && build=$new
    program=$(program_of "$build")
    driver=$(driver_of "$build")
    for image in "${images[@]}"; do
        name=$(basename "$image" .img)
        out=$work/$side/$name
        rm -rf "$out"
        mkdir -p "$out"
        before=$(sha256sum <"$image")
        run_one "$out/diagnose" "$program" --diagnose "$image"
        for case in "${dump_cases[@]}"; do
            label=${case%%:*}
            read -r -a words <<<"${case#*:}"
            run_one "$out/dump-$label" "$program" --dump-image "$image" "${words[@]}"
        done
        # The million-record volume's rows would write gigabytes; its scans suffice.
        [[ $name == large ]] && continue
        modes=(quick deep)
        # Carved rows over random bytes claim gigabytes, which /dev/shm holds in memory.
        [[ $name == mixed ]] && modes=(quick)
        for mode in "${modes[@]}"; do
            # One target path for both sides: the report names it.
            rm -rf "$target"
            run_one "$out/recover-$mode" "$driver" "$image" "$target/restore" "$mode"
            hashes_of "$target/restore" >"$out/recover-$mode.files" 2>/dev/null || true
            rm -rf "$target"
        done
        [[ $(sha256sum <"$image") == "$before" ]] || { echo "$0: $side changed $image" >&2; exit 1; }
    done
done

# The volume's path appears in the outputs; both sides read the same paths.
if diff -r "$work/old" "$work/new" >"$work/diff.txt"; then
    echo "identical: $(find "$work/new" -type f | wc -l) outputs over ${#images[@]} images ($work)"
else
    diff -rq "$work/old" "$work/new" || true
    echo "$0: the outputs differ (the whole diff: $work/diff.txt)" >&2
    exit 1
fi
