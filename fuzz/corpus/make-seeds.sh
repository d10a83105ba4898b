#!/bin/sh
# Regenerates the seed corpora of the fuzz targets, one folder a target.
# README.md beside this script says where each seed comes from and under
# which licence. Seeds are small valid files: libFuzzer mutates from them.
set -eu
cd "$(dirname "$0")"
DATA=../../tests/data
GO=/usr/share/gocode/src/golang.org/x/image/testdata
IM=/usr/bin/convert-im6.q16
PY=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Public test images that Debian ships with Go's x/image (BSD-3-Clause).
if [ ! -d "$GO" ]; then
    apt-get install -y -qq golang-golang-x-image-dev >/dev/null
fi

rm -rf fuzz_bmp fuzz_dds fuzz_webp fuzz_load fuzz_icon fuzz_resample fuzz_tags
mkdir fuzz_bmp fuzz_dds fuzz_webp fuzz_load fuzz_icon fuzz_resample fuzz_tags

# BMP: every variant of our fixtures, x/image's 24-bit and V5 files, and
# 16-bit bit fields from ImageMagick (RGB565 and ARGB4444, V5 headers).
cp $DATA/bmp/*.bmp fuzz_bmp/
cp $GO/yellow_rose-small.bmp $GO/yellow_rose-small-v5.bmp fuzz_bmp/
$IM -size 8x8 gradient:red-blue -define bmp:subtype=RGB565 bmp:fuzz_bmp/im-rgb565.bmp
$IM -size 8x8 gradient:red-blue -alpha set -channel A -evaluate set 50% +channel \
    -define bmp:subtype=ARGB4444 bmp:fuzz_bmp/im-argb4444.bmp

# DDS: our fixtures and a grey texture with mipmaps after the top surface.
cp $DATA/dds/*.dds fuzz_dds/
$IM -size 8x8 gradient:red-blue -colorspace gray -define dds:compression=none -define dds:mipmaps=2 \
    fuzz_dds/im-grey-mipmaps.dds

# WebP: our fixtures (lossless, lossy, each with alpha, an animation) and the
# same lossy picture cut short.
cp $DATA/webp/*.webp $DATA/webp/lossy-truncated.bin fuzz_webp/

# The whole loading path: one of every format and variant we have.
cp fuzz_bmp/* fuzz_dds/* fuzz_webp/*.webp fuzz_load/
cp $DATA/png/*.png $DATA/gif/*.gif $DATA/jpeg/*.jpg $DATA/tiff/*.tif $DATA/icon/*.png fuzz_load/
cp $GO/bw-gopher_ccittGroup3.tiff $GO/bw-gopher_ccittGroup4.tiff $GO/bw-deflate.tiff $GO/bw-packbits.tiff \
   $GO/no_rps.tiff $GO/gopher-doc.1bpp.png $GO/gopher-doc.2bpp.png fuzz_load/

# Interlaced images taller than the 16-row bands the icon writer pulls, so
# the decoders' whole-image paths for Adam7 PNG and interlaced GIF run.
tall="-size 24x40 gradient:#FF000080-#0000FFFF"
$IM $tall -define png:exclude-chunk=date,time,tIME +set date:create +set date:modify -interlace PNG \
    png32:fuzz_load/im-adam7-rgba-24x40.png
$IM $tall -colors 16 -define png:exclude-chunk=date,time,tIME +set date:create +set date:modify -interlace PNG \
    png8:fuzz_load/im-adam7-pal-24x40.png
$IM $tall -alpha off -interlace GIF -colors 32 fuzz_load/im-interlaced-24x40.gif

# The icon writer runs the same path and then writes: a few of each format.
for f in bmp/quad-rle8.bmp bmp/quada-v5.bmp dds/quada-dxt5.dds png/pal4_trns.png png/inter_rgba8.png \
         png/greya16.png gif/rows_interlaced.gif jpeg/progressive.jpg jpeg/cmyk.jpg tiff/rgb-tiles.tif \
         tiff/greyalpha16.tif icon/wide.png webp/lossy-alpha.webp webp/animated.webp; do
    cp $DATA/$f fuzz_icon/
done
cp fuzz_load/im-adam7-rgba-24x40.png fuzz_load/im-interlaced-24x40.gif fuzz_icon/

# The resampler reads sizes, mode and pixels from the bytes: fixed random ones.
$PY - <<'PYEOF'
import random
for n in range(4):
    random.seed(n)
    with open(f"fuzz_resample/random-{n}.bin", "wb") as f:
        f.write(bytes(random.randrange(256) for _ in range(512 + 1024 * n)))
PYEOF

# Tags: a JPEG with an Exif orientation and a TIFF with tag 274.
cp $DATA/orientation/o6.jpg $DATA/orientation/o7.tif fuzz_tags/
