#!/bin/sh
# Makes quorvel.png (256 x 256, with alpha), the application's icon: a
# rounded blue tile holding a picture (sun over hills) and an arrow that
# turns it into a small icon-sized square.
# Needs ImageMagick 6 (Debian: imagemagick-6.q16).
set -eu
cd "$(dirname "$0")"
IM=${IM:-/usr/bin/convert-im6.q16}

"$IM" \
  -size 256x256 gradient:'#4fa6f2-#1b4a96' -write mpr:sky +delete \
  -size 256x256 xc:none \
  -tile mpr:sky -draw 'roundrectangle 8,8 247,247 48,48' +tile \
  -fill '#00000040' -draw 'roundrectangle 34,38 172,150 12,12' \
  -fill white -draw 'roundrectangle 30,32 168,144 12,12' \
  -fill '#c4e8ff' -draw 'rectangle 40,42 158,134' \
  -fill '#ffd23f' -draw 'circle 132,70 132,84' \
  -fill '#2e9a48' -draw 'polygon 40,134 78,86 106,116 124,98 158,128 158,134' \
  -fill '#ff9a1f' -draw 'polygon 92,160 92,188 122,188 122,204 152,176 122,148 122,160' \
  -fill white -draw 'roundrectangle 164,150 224,210 8,8' \
  -fill '#c4e8ff' -draw 'rectangle 170,156 218,204' \
  -fill '#ffd23f' -draw 'circle 206,168 206,174' \
  -fill '#2e9a48' -draw 'polygon 170,204 186,182 198,194 206,186 218,198 218,204' \
  -depth 8 -define png:color-type=6 -strip \
  quorvel.png

# quorvel.ico, icon group 107 of the Windows program: nine PNG-compressed
# 32-bit entries made by our own command line from quorvel.png. The Windows
# build makes it afresh with build/linux/app/cli/quorvel-cli when that exists
# and otherwise takes this committed copy.
CLI=${CLI:-../build/linux/app/cli/quorvel-cli}
if [ -x "$CLI" ]; then
  "$CLI" --sizes 16,24,32,48,64,72,96,128,256 --mode bicubic quorvel.png
fi
