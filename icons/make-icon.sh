#!/usr/bin/env bash
# Draws the 32x32 window icon (icons/32x32.png) with ImageMagick: a blue rounded
# square with a white falcon-wing chevron. Run by hand when the design changes;
# the build uses the committed PNG.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 32x32 xc:none \
  -fill '#2563eb' -draw 'roundrectangle 1,1 30,30 7,7' \
  -fill white -draw 'polygon 7,9 25,9 16,25' \
  -fill '#2563eb' -draw 'polygon 12,12 20,12 16,19' \
  -strip -define png:exclude-chunks=date,time PNG32:32x32.png
