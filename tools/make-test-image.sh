#!/usr/bin/env bash
# Makes the NTFS test image and its manifest:
#
#   make-test-image.sh OUT.img OUT-manifest.json [size-MiB]
#
# A sparse file of size-MiB (default 16) is formatted by mkntfs with 4096-byte
# clusters and then filled by the make_test_image program through libntfs-3g.
# The program is taken from $MAKE_TEST_IMAGE when set (the CMake fixture sets
# it), else built here from make_test_image/ with the system compiler.
# mkntfs is taken from $MKNTFS when set, else looked up on PATH and in the
# sbin folders. The outputs are replaced only when everything succeeded, and
# the same arguments always give the same bytes.
set -euo pipefail

usage() {
    echo "usage: $0 OUT.img OUT-manifest.json [size-MiB]" >&2
    exit 2
}

[[ $# -eq 2 || $# -eq 3 ]] || usage
out_img=$1
out_manifest=$2
size_mib=${3:-16}
if ! [[ $size_mib =~ ^[0-9]+$ ]] || ((size_mib < 8 || size_mib > 256)); then
    echo "$0: size must be a whole number of MiB from 8 to 256" >&2
    exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

mkntfs=${MKNTFS:-$(PATH="$PATH:/usr/sbin:/sbin" command -v mkntfs || true)}
if [[ -z $mkntfs ]]; then
    echo "$0: mkntfs not found: install the Debian package ntfs-3g" >&2
    exit 1
fi

mkdir -p "$(dirname "$out_img")" "$(dirname "$out_manifest")"
work=$(mktemp -d "$(dirname "$out_img")/.make-test-image.XXXXXX")
trap 'rm -rf "$work"' EXIT

generator=${MAKE_TEST_IMAGE:-}
if [[ -z $generator ]]; then
    generator=$work/make_test_image
    ntfs_flags=$(pkg-config --cflags --libs libntfs-3g 2>/dev/null || echo -lntfs-3g)
    # shellcheck disable=SC2086  # the flags are a list of words
    "${CXX:-g++}" -std=c++23 -O2 -o "$generator" "$here"/make_test_image/*.cpp $ntfs_flags
fi

# The image is made under its final name so that the manifest names it.
img=$work/$(basename "$out_img")
manifest=$work/manifest.json
truncate -s "${size_mib}M" "$img"
# -T fixes mkntfs's clock (and so its serial number and GUIDs) for a
# reproducible image; the geometry options only quiet its warnings about a
# file that is not a disk.
if ! "$mkntfs" -F -f -q -T -c 4096 -s 512 -p 0 -H 0 -S 0 -L KESTRILO "$img" >"$work/mkntfs.log" 2>&1; then
    cat "$work/mkntfs.log" >&2
    exit 1
fi
"$generator" "$img" "$manifest"

mv -f "$img" "$out_img"
mv -f "$manifest" "$out_manifest"
