#!/bin/sh
# Fixtures of the GIF decoder tests, made with Pillow (Debian's python3-pil)
# and ImageMagick 6 (Debian's imagemagick package).
set -e
cd "$(dirname "$0")"
IM=convert-im6.q16
PY=/usr/bin/python3

$PY - <<'PYEOF'
from PIL import Image

# 8x8, four solid 4x4 quadrants: palette indices 0, 1 / 2, 3.
quad = Image.new("P", (8, 8))
for y in range(8):
    for x in range(8):
        quad.putpixel((x, y), (y >= 4) * 2 + (x >= 4))
quad.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0])
quad.save("quad.gif", interlace=0)
quad.save("quad_trns.gif", interlace=0, transparency=2)  # bottom-left clear

# Two frames: only the first (the quadrants) is decoded.
blue = Image.new("P", (8, 8), 2)
blue.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0])
quad.save("anim.gif", save_all=True, append_images=[blue], duration=100, loop=0, interlace=0)

# 5x13, row y in colour y: the order rows come out in shows in every row.
rows = Image.new("P", (5, 13))
for y in range(13):
    for x in range(5):
        rows.putpixel((x, y), y)
rows.putpalette([c for y in range(13) for c in (y * 19, 255 - y * 19, (y * 40) & 255)])
rows.save("rows.gif", interlace=0)
PYEOF

# The same rows, interlaced.
$IM rows.gif -interlace GIF rows_interlaced.gif
# A 4x4 red image at (2,3) on a 10x8 logical screen.
$IM -size 4x4 xc:red -repage 10x8+2+3 offset.gif
