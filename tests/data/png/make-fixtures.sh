#!/bin/sh
# Fixtures of the PNG decoder tests, made with Pillow (Debian's python3-pil)
# and ImageMagick 6 (Debian's imagemagick package).
#
# Most are 8x8 with four solid 4x4 quadrants (top-left, top-right,
# bottom-left, bottom-right), one file per colour type and bit depth, so the
# tests can assert exact premultiplied values everywhere. The inter_* files
# are Adam7 copies of the plain_* ones; apng.png has two frames.
set -e
cd "$(dirname "$0")"
IM=convert-im6.q16
PY=/usr/bin/python3
# No dates or times in the files, so a rerun gives the same bytes.
KEEP="+set date:create +set date:modify -define png:exclude-chunk=date,time"

$PY - <<'PYEOF'
from PIL import Image, PngImagePlugin

def quad(mode, tl, tr, bl, br):
    im = Image.new(mode, (8, 8))
    for y in range(8):
        for x in range(8):
            im.putpixel((x, y), (tl, tr, bl, br)[(y >= 4) * 2 + (x >= 4)])
    return im

quad("1", 0, 255, 255, 0).save("grey1.png")
quad("L", 10, 100, 200, 255).save("grey8.png")
quad("I;16", 0x00FF, 0xFF00, 0x8000, 0xFFFF).save("grey16.png")
quad("L", 10, 100, 200, 255).save("grey8_trns.png", transparency=100)
quad("LA", (50, 255), (200, 128), (255, 0), (100, 64)).save("greya8.png")
quad("RGB", (255, 0, 0), (0, 255, 0), (0, 0, 255), (200, 100, 50)).save("rgb8.png")
quad("RGB", (255, 0, 0), (0, 255, 0), (0, 0, 255), (200, 100, 50)).save("rgb8_trns.png", transparency=(0, 255, 0))
quad("RGBA", (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 0), (200, 100, 50, 128)).save("rgba8.png")
# gAMA 1.0: the decoder takes colours as stored, so this must read as rgb8.png.
info = PngImagePlugin.PngInfo()
info.add(b"gAMA", (100000).to_bytes(4, "big"))
quad("RGB", (255, 0, 0), (0, 255, 0), (0, 0, 255), (200, 100, 50)).save("rgb8_gama.png", pnginfo=info)

def palette(colours, indices, name, bits, alpha=None):
    im = quad("P", *indices)
    im.putpalette([c for rgb in colours for c in rgb])
    extra = {} if alpha is None else {"transparency": bytes(alpha)}
    im.save(name, bits=bits, **extra)

p1 = [(255, 128, 0), (0, 64, 255)]
palette(p1, (0, 1, 1, 0), "pal1.png", 1)
palette(p1, (0, 1, 1, 0), "pal1_trns.png", 1, [128])            # shorter than the palette
p2 = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]
palette(p2, (3, 2, 1, 0), "pal2.png", 2)
palette(p2, (3, 2, 1, 0), "pal2_trns.png", 2, [255, 0, 64])      # entry 3 stays opaque
p4 = [(i * 17, 255 - i * 17, 128) for i in range(16)]
palette(p4, (0, 5, 10, 15), "pal4.png", 4)
palette(p4, (0, 5, 10, 15), "pal4_trns.png", 4, [i * 17 for i in range(16)])
p8 = [(i, 255 - i, (i * 7) & 255) for i in range(256)]
palette(p8, (0, 100, 200, 255), "pal8.png", 8)
palette(p8, (0, 100, 200, 255), "pal8_trns.png", 8, [255 - i for i in range(256)])

# 13x11 (odd sizes leave Adam7 passes partly empty), every pixel different.
rgba = Image.new("RGBA", (13, 11))
for y in range(11):
    for x in range(13):
        rgba.putpixel((x, y), (x * 19, y * 23, (x * y * 7) & 255, (x * 17 + y * 29) % 256))
rgba.save("plain_rgba8.png")
grey1 = Image.new("1", (13, 11))
for y in range(11):
    for x in range(13):
        grey1.putpixel((x, y), 255 if (x * 3 + y * 5) % 7 < 3 else 0)
grey1.save("plain_grey1.png")

# An animation: its default image (IDAT) is the red frame.
red = Image.new("RGB", (8, 8), (255, 0, 0))
blue = Image.new("RGB", (8, 8), (0, 0, 255))
red.save("apng.png", save_all=True, append_images=[blue], duration=100, loop=0)
PYEOF

quad() {  # quad TL TR BL BR OUTPUT-OPTIONS...
    tl=$1 tr=$2 bl=$3 br=$4
    shift 4
    $IM \( -size 4x4 xc:"$tl" xc:"$tr" +append \) \( -size 4x4 xc:"$bl" xc:"$br" +append \) -append $KEEP "$@"
}
quad 'gray(0)' 'gray(85)' 'gray(170)' 'gray(255)' \
    -define png:color-type=0 -define png:bit-depth=2 grey2.png
quad 'gray(17)' 'gray(119)' 'gray(170)' 'gray(238)' \
    -define png:color-type=0 -define png:bit-depth=4 grey4.png
# 16-bit samples chosen so rounding (257 -> 1, 0xFF00 -> 254) and truncation differ.
quad '#00FF00FF00FFFFFF' '#FFFFFFFFFFFFFF00' '#8000800080000000' '#FF00FF00FF008080' \
    -depth 16 -define png:color-type=4 -define png:bit-depth=16 greya16.png
quad '#FFFF00000000' '#0000FFFF0000' '#00000000FFFF' '#00FF8000FF00' \
    -depth 16 PNG48:rgb16.png
quad '#FFFF00000000FFFF' '#0000FFFF0000FFFF' '#00000000FFFF0000' '#FFFF80800000FF00' \
    -depth 16 PNG64:rgba16.png

$IM plain_rgba8.png $KEEP -interlace PNG PNG32:inter_rgba8.png
$IM plain_grey1.png $KEEP -interlace PNG -define png:color-type=0 -define png:bit-depth=1 inter_grey1.png
