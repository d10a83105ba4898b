#!/bin/sh
# Regenerates the colour fixtures: one 32x32 picture (every mix of red and
# green, blue across the diagonal, alpha falling to 0 in its last 8 rows)
# stored with different embedded profiles, and for each the picture as
# ImageMagick (Little CMS inside) converts it to sRGB: the reference the
# colour step must meet within one level.
set -eu
cd "$(dirname "$0")"
IM=/usr/bin/convert-im6.q16
GS=/usr/share/color/icc/ghostscript   # package icc-profiles-free
ICC=/usr/share/color/icc
# No gAMA, cHRM, sRGB or bKGD chunk beside the profile; no dates. (Leaving
# out zTXt leaves out iCCP too, so only the references, which need none, do.)
PNG="-define png:exclude-chunk=bKGD,cHRM,gAMA,sRGB,date,tIME,tEXt"
REF="-define png:exclude-chunk=bKGD,cHRM,gAMA,sRGB,date,tIME,tEXt,zTXt"

# Profiles no package ships, made with Little CMS's API.
cc -O1 -o make-profiles.bin make-profiles.c -llcms2
./make-profiles.bin
rm make-profiles.bin
cp "$GS/a98.icc" adobe-rgb.icc        # Adobe RGB (1998) compatible
cp "$GS/rommrgb.icc" prophoto.icc     # ROMM RGB = ProPhoto
cp "$GS/ps_cmyk.icc" cmyk.icc         # a CMYK print profile of tables
cp "$GS/srgb.icc" srgb-artifex.icc    # sRGB as other makers write it
cp "$ICC/sRGB.icc" srgb-iec.icc       # with IEC 61966-2.1's rounded colorants
cp "$ICC/Gray-CIE_L.icc" grey-lstar.icc  # grey with the L* curve

"$IM" -size 32x32 xc: -channel R -fx 'i/(w-1)' -channel G -fx 'j/(h-1)' \
      -channel B -fx '(i+j)/(w+h-2)' +channel \
      -alpha set -channel A -fx 'j<24 ? 1 : i/(w-1)' +channel $PNG PNG32:base.png
"$IM" base.png -alpha off $PNG PNG24:base-opaque.png

# Profile assigned (an image without one takes it as it is), then the reference.
tagged() { # PROFILE SOURCE OUTPUT
    "$IM" "$2" -profile "$1" $PNG "$3"
}
reference() { # TAGGED OUTPUT
    "$IM" "$1" -profile lcms-srgb.icc +profile '*' $REF "PNG32:$2"
}
tagged display-p3.icc base.png PNG32:p3.png;        reference p3.png p3.ref.png
tagged adobe-rgb.icc base.png PNG32:adobe-rgb.png;  reference adobe-rgb.png adobe-rgb.ref.png
tagged prophoto.icc base.png PNG32:prophoto.png;    reference prophoto.png prophoto.ref.png
tagged display-p3.icc base-opaque.png p3.jpg;       reference p3.jpg p3-jpg.ref.png
# WebP: the same picture, lossless (colour under alpha 0 kept), its ICCP
# chunk put in by webpmux; the PNG's reference serves it.
cwebp -quiet -lossless -exact base.png -o p3-bare.webp
webpmux -set icc display-p3.icc p3-bare.webp -o p3.webp
rm p3-bare.webp
# Real sRGB profiles: the icons must be those of base.png, byte for byte.
tagged lcms-srgb.icc base.png PNG32:srgb-lcms.png
tagged srgb-artifex.icc base.png PNG32:srgb-artifex.png
tagged srgb-iec.icc base.png PNG32:srgb-iec.png
# CMYK: the opaque picture converted to the print profile's inks
# (ImageMagick writes them inverted, with an Adobe marker), the profile kept.
"$IM" base-opaque.png -profile lcms-srgb.icc -profile cmyk.icc -quality 95 cmyk.jpg
reference cmyk.jpg cmyk.ref.png
# Grey with a grey profile.
"$IM" base-opaque.png -colorspace Gray -quality 95 -profile grey-lstar.icc grey-lstar.jpg
reference grey-lstar.jpg grey-lstar.ref.png

# PNG without a profile: gAMA 1.0 and cHRM of Adobe RGB's primaries (D65),
# which linear-wide.icc describes, so the same pixels with that profile
# assigned give the reference. The chunks are put in after IHDR by hand.
chunks() { # SOURCE OUTPUT GAMMA WX WY RX RY GX GY BX BY (x 100000; GAMMA 0: none)
    /usr/bin/python3 - "$@" <<'PYEOF'
import struct, sys, zlib
src, out, gamma, *xy = sys.argv[1:]
data = open(src, "rb").read()
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
extra = b""
if int(gamma):
    extra += chunk(b"gAMA", struct.pack(">I", int(gamma)))
if xy:
    extra += chunk(b"cHRM", struct.pack(">8I", *map(int, xy)))
end_of_ihdr = 8 + 8 + 13 + 4
open(out, "wb").write(data[:end_of_ihdr] + extra + data[end_of_ihdr:])
PYEOF
}
chunks base.png chunks-linear-wide.png 100000 31270 32900 64000 33000 21000 71000 15000 6000
tagged linear-wide.icc base.png PNG32:linear-wide.png; reference linear-wide.png chunks-linear-wide.ref.png
rm linear-wide.png
# The PNG fallback for sRGB (gAMA 1/2.2 and sRGB's cHRM, as ImageMagick and
# libpng write them) and gAMA alone: both mean the pixels as they are.
chunks base.png chunks-srgb.png 45455 31270 32900 64000 33000 30000 60000 15000 6000
chunks base.png gamma-only.png 100000
