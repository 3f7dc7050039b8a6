#!/usr/bin/env bash
# Draws the application icon and writes every size the bundle and the build use.
# Run by hand after changing the design (needs ImageMagick and python3); the
# outputs are committed, so building never needs either.
#   32x32.png, 128x128.png, 128x128@2x.png (256), icon.png (512), icon.ico (16/32/48/256)
#   32x32.rgba: the 32x32 icon as raw straight-alpha RGBA rows (the default window icon)
set -euo pipefail
cd "$(dirname "$0")"

if command -v magick >/dev/null 2>&1; then im=(magick)
elif [ -x /usr/bin/convert ]; then im=(/usr/bin/convert)
else im=(convert); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The design at 1024 px: a rounded square in deep indigo, lighter at the top,
# with a white roof over a warm amber dot (a thought under the loft's roof).
"${im[@]}" -size 1024x1024 gradient:'#4a3b9c'-'#1c1747' \
  \( -size 1024x1024 xc:black -fill white -draw 'roundrectangle 56,56 967,967 208,208' \) \
  -alpha off -compose CopyOpacity -composite -compose Over \
  -fill none -stroke white -strokewidth 92 \
  -draw 'stroke-linecap round stroke-linejoin round polyline 262,548 512,300 762,548' \
  -stroke none -fill '#ffc24b' -draw 'circle 512,668 512,760' \
  "$work/master.png"

png() {  # size, output
  "${im[@]}" "$work/master.png" -filter Lanczos -resize "$1x$1" -strip \
    -define png:exclude-chunks=date,time "PNG32:$2"
}
png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png
png 512 icon.png

for s in 16 48; do png "$s" "$work/$s.png"; done
# ICO with PNG-compressed entries (ImageMagick 6 would store the 256 px one
# uncompressed): a 6-byte header, one 16-byte directory entry per size, the PNGs.
python3 - "$work/16.png" 32x32.png "$work/48.png" 128x128@2x.png <<'PY' >icon.ico
import struct, sys
pngs = [open(p, "rb").read() for p in sys.argv[1:]]
sizes = [struct.unpack(">I", d[16:20])[0] for d in pngs]  # IHDR width
out = struct.pack("<HHH", 0, 1, len(pngs))
offset = 6 + 16 * len(pngs)
for size, data in zip(sizes, pngs):
    out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
sys.stdout.buffer.write(out + b"".join(pngs))
PY

"${im[@]}" 32x32.png -depth 8 rgba:32x32.rgba
[ "$(stat -c %s 32x32.rgba)" -eq 4096 ] || { echo "32x32.rgba is not 4096 bytes" >&2; exit 1; }
