#!/usr/bin/env bash
# Draws the 32x32 window icon (icons/32x32.png) with ImageMagick: a blue rounded
# square with a white falcon-wing chevron; then wraps that PNG, byte for byte,
# as the one image of the Windows icon file (icons/icon.ico). Run by hand when
# the design changes; the build uses the committed files.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 32x32 xc:none \
  -fill '#2563eb' -draw 'roundrectangle 1,1 30,30 7,7' \
  -fill white -draw 'polygon 7,9 25,9 16,25' \
  -fill '#2563eb' -draw 'polygon 12,12 20,12 16,19' \
  -strip -define png:exclude-chunks=date,time PNG32:32x32.png

# An .ico file is a 6-byte header (reserved 0, type 1 = icon, image count) and
# a 16-byte entry per image (width, height, palette size 0, reserved 0, planes
# 1, bits per pixel, byte count, byte offset), all little-endian, then the
# images. Windows Vista and later read an image stored as a whole PNG file.
python3 - 32x32.png icon.ico <<'EOF'
import struct
import sys

png_path, ico_path = sys.argv[1:3]
with open(png_path, "rb") as f:
    png = f.read()
if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
    sys.exit(f"{png_path}: not a PNG file")
width, height = struct.unpack(">II", png[16:24])
if (width, height) != (32, 32):
    sys.exit(f"{png_path}: {width}x{height}, not 32x32")
header = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", width, height, 0, 0, 1, 32, len(png), 6 + 16)
with open(ico_path, "wb") as f:
    f.write(header + entry + png)
EOF
