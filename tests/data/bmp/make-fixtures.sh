#!/bin/sh
# Regenerates the BMP fixtures of tests/codecs/test_bmp_dds.cpp.
# Every image is 8x8 in four solid 4x4 quadrants: top-left, top-right,
# bottom-left, bottom-right.
#   quad:  red, lime, blue, white, all opaque
#   quada: red (alpha 255), lime (alpha 128), blue (alpha 51), white (alpha 0)
set -eu
cd "$(dirname "$0")"
IM=/usr/bin/convert-im6.q16
PY=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

$IM -size 4x4 \( xc:'#FF0000' xc:'#00FF00' +append \) \( xc:'#0000FF' xc:'#FFFFFF' +append \) -append "$tmp/quad.png"
$IM -size 4x4 \( xc:'#FF0000FF' xc:'#00FF0080' +append \) \( xc:'#0000FF33' xc:'#FFFFFF00' +append \) -append "$tmp/quada.png"

# ImageMagick: 24-bit, 4-bit palette, 8-bit RLE (all 40-byte headers),
# the OS/2 core header (4-bit palette) and 32-bit bit fields with alpha (V5).
$IM "$tmp/quad.png" -type TrueColor bmp3:quad-rgb24.bmp
$IM "$tmp/quad.png" -type Palette bmp3:quad-pal4.bmp
$IM "$tmp/quad.png" -type Palette -compress RLE bmp3:quad-rle8.bmp
$IM "$tmp/quad.png" bmp2:quad-os2.bmp
$IM "$tmp/quada.png" bmp:quada-v5.bmp

# Pillow: 8-bit palette, 1-bit, and 32-bit BI_RGB with a 40-byte header
# (its alpha byte is there but readers must ignore it).
$PY - <<'PYEOF'
from PIL import Image
quad = Image.new("RGB", (8, 8))
quada = Image.new("RGBA", (8, 8))
for y in range(8):
    for x in range(8):
        q = (y >= 4) * 2 + (x >= 4)
        quad.putpixel((x, y), [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)][q])
        quada.putpixel((x, y), [(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 51), (255, 255, 255, 0)][q])
quad.convert("P").save("quad-pal8.bmp")
quada.save("quada-rgba32.bmp")
# 1-bit: black, white / white, black
mono = Image.new("1", (8, 8))
for y in range(8):
    for x in range(8):
        mono.putpixel((x, y), 255 if (x >= 4) != (y >= 4) else 0)
mono.save("mono-1bit.bmp")
PYEOF
