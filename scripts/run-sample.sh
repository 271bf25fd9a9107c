#!/usr/bin/env bash
# The program's main job on a sample NTFS image that the project makes itself:
# installs what is missing, builds the program (the command-line program and
# the window program beside it) and the image tool only, makes the image, and
# runs a quick scan of it. Standard output carries the scan's
# JSON alone; the build's log goes to build/run-sample.log (and to standard
# error when the build fails).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/install-deps.sh" >&2
mkdir -p "$build"
log="$build/run-sample.log"
if ! {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$build" -j"$(nproc)" --target kestrilo kestrilo-window make_test_image
} >"$log" 2>&1; then
  cat "$log" >&2
  echo "$0: the build failed; its log is $log" >&2
  exit 1
fi
images="$build/test-images"
if [ ! -f "$images/sample.img" ]; then
  MAKE_TEST_IMAGE="$build/tools/make_test_image" \
    "$root/tools/make-test-image.sh" "$images/sample.img" "$images/sample-manifest.json" >&2
fi
"$build/src/app/kestrilo" --dump-image "$images/sample.img" quick
