#!/bin/sh
# Regenerates the TIFF fixtures: Pillow draws the patterns (the tests compute
# the same formulas), ImageMagick writes most of the files, Pillow the ones
# whose layout only it gives (grey with alpha, the directory before the data).
set -eu
cd "$(dirname "$0")"
IM=/usr/bin/convert-im6.q16
PY=/usr/bin/python3
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

"$PY" - "$T" <<'PYEOF'
import sys
from PIL import Image
out = sys.argv[1]
W, H = 24, 40

def draw(mode, size, f):
    im = Image.new(mode, size)
    im.putdata([f(x, y) for y in range(size[1]) for x in range(size[0])])
    return im

def rgb(x, y):
    return ((x * 6) & 255, (y * 3) & 255, (x * y) & 255)

def alpha(x, y):
    return (x * 6 + y * 5) & 255

def grey(x, y):
    return (x * 5 + y * 3) & 255

PALETTE = [(0, 0, 0), (255, 255, 255), (200, 30, 40), (20, 180, 60),
           (30, 50, 220), (250, 200, 20), (120, 60, 160)]

draw("RGB", (W, H), rgb).save(out + "/grad.png")
draw("RGBA", (W, H), lambda x, y: rgb(x, y) + (alpha(x, y),)).save(out + "/alpha.png")
draw("L", (W, H), grey).save(out + "/grey.png")
draw("LA", (W, H), lambda x, y: (grey(x, y), alpha(x, y))).save(out + "/greyalpha.png")
draw("1", (W, H), lambda x, y: 0 if ((x // 4) + (y // 4)) % 2 == 0 else 255).save(out + "/checker.png")
pal = Image.new("P", (W, H))
pal.putpalette([c for rgb_ in PALETTE for c in rgb_])
pal.putdata([((x // 8) + (y // 8) * 3) % 7 for y in range(H) for x in range(W)])
pal.save(out + "/palette.png")
QUADS = [(220, 30, 30), (30, 200, 60), (40, 60, 210), (230, 180, 40)]
draw("RGB", (64, 64), lambda x, y: QUADS[(x // 32) + 2 * (y // 32)]).save(out + "/quads.png")
Image.new("RGB", (64, 64), (0, 0, 255)).save(out + "/blue.png")

# Grey with unassociated alpha, and an uncompressed file whose directory comes
# before its pixels (so cutting the file short cuts the pixels, not the directory).
Image.open(out + "/greyalpha.png").save("greyalpha.tif", compression="tiff_deflate")
Image.open(out + "/grad.png").save("rgb-ifd-first.tif", compression="raw")
PYEOF

strips="-define tiff:rows-per-strip=8"
"$IM" "$T/grad.png" -type TrueColor -compress None $strips rgb-none.tif
"$IM" "$T/grad.png" -type TrueColor -compress LZW -define tiff:predictor=2 $strips rgb-lzw.tif
"$IM" "$T/grad.png" -type TrueColor -compress Zip $strips rgb-deflate.tif
"$IM" "$T/grad.png" -type TrueColor -compress RLE $strips rgb-packbits.tif
"$IM" "$T/grad.png" -type TrueColor -compress LZW -define tiff:tile-geometry=16x16 rgb-tiles.tif
"$IM" "$T/grad.png" -type TrueColor -compress LZW -interlace Plane $strips rgb-planar.tif
"$IM" "$T/grad.png" -type TrueColor -compress LZW -orient BottomLeft $strips rgb-bottom-left.tif
"$IM" "$T/grad.png" -type TrueColor -compress LZW TIFF64:rgb-bigtiff.tif
"$IM" "$T/grad.png" -type TrueColor -depth 16 -compress Zip $strips rgb16-deflate.tif
"$IM" "$T/grad.png" -type TrueColor -depth 16 -endian MSB -compress None $strips rgb16-msb.tif
"$IM" "$T/alpha.png" -type TrueColorAlpha -define tiff:alpha=unassociated -compress LZW $strips rgba-unassoc.tif
"$IM" "$T/alpha.png" -type TrueColorAlpha -define tiff:alpha=associated -compress LZW $strips rgba-assoc.tif
"$IM" "$T/alpha.png" -type TrueColorAlpha -define tiff:alpha=unassociated -depth 16 -compress Zip $strips rgba16-unassoc.tif
"$IM" "$T/alpha.png" -type TrueColorAlpha -define tiff:alpha=unassociated -interlace Plane -compress LZW $strips rgba-planar.tif
"$IM" "$T/alpha.png" -type TrueColorAlpha -define tiff:alpha=unspecified -compress LZW $strips rgba-unspecified.tif
"$IM" "$T/greyalpha.png" -type GrayscaleAlpha -define tiff:alpha=associated -compress LZW $strips greyalpha-assoc.tif
"$IM" "$T/greyalpha.png" -type GrayscaleAlpha -define tiff:alpha=unassociated -depth 16 -compress Zip greyalpha16.tif
"$IM" "$T/grey.png" -type Grayscale -compress LZW $strips grey8.tif
"$IM" "$T/grey.png" -type Grayscale -depth 16 -compress Zip $strips grey16.tif
"$IM" "$T/checker.png" -monochrome -compress Group4 bilevel-g4.tif
"$IM" "$T/checker.png" -monochrome -compress Fax bilevel-g3.tif
"$IM" "$T/palette.png" -type Palette -compress LZW $strips palette.tif
"$IM" "$T/quads.png" -type TrueColor -compress JPEG -quality 90 -define tiff:rows-per-strip=16 quads-jpeg.tif
"$IM" "$T/quads.png" -colorspace CMYK -compress LZW quads-cmyk.tif
"$IM" "$T/quads.png" "$T/blue.png" -type TrueColor -compress LZW multipage.tif
