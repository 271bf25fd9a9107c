#!/usr/bin/env bash
# The program's main job on a sample NTFS image that the project makes itself:
# installs what is missing, builds, makes the image, and runs a scan of it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build
images="$root/build/test-images"
if [ ! -f "$images/sample.img" ]; then
  mkdir -p "$images"
  "$root/tools/make-test-image.sh" "$images/sample.img" "$images/sample-manifest.json"
fi
"$root/build/src/shell/kestrilo" --dump-image "$images/sample.img" quick
