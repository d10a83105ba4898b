#!/bin/sh
# Regenerates the JPEG fixtures: four solid 32x32 quadrants, big enough that
# the centre of each stays close to its colour through lossy coding.
set -eu
cd "$(dirname "$0")"
IM=/usr/bin/convert-im6.q16
PY=/usr/bin/python3

# quads TOPLEFT TOPRIGHT BOTTOMLEFT BOTTOMRIGHT [options...] OUTPUT
quads() {
    a=$1 b=$2 c=$3 d=$4
    shift 4
    "$IM" -size 32x32 xc:"$a" xc:"$b" +append \( -size 32x32 xc:"$c" xc:"$d" +append \) -append "$@"
}
RGB4="rgb(220,30,30) rgb(30,200,60) rgb(40,60,210) rgb(230,180,40)"

# shellcheck disable=SC2086
quads $RGB4 -quality 92 -sampling-factor 2x2 baseline.jpg
# shellcheck disable=SC2086
quads $RGB4 -quality 92 -sampling-factor 1x1 -interlace JPEG progressive.jpg
# ImageMagick writes CMYK as YCCK with an Adobe marker (inverted values).
# shellcheck disable=SC2086
quads $RGB4 -quality 92 -colorspace CMYK ycck.jpg
quads "gray(20)" "gray(90)" "gray(160)" "gray(240)" -colorspace Gray -quality 92 grey.jpg

# Plain CMYK (Adobe transform 0, values stored inverted) with real black ink.
"$PY" - <<'PYEOF'
from PIL import Image
inks = [(0, 200, 200, 30), (200, 0, 160, 50), (180, 150, 0, 40), (0, 60, 220, 20)]
im = Image.new("CMYK", (64, 64))
im.putdata([inks[(x // 32) + 2 * (y // 32)] for y in range(64) for x in range(64)])
im.save("cmyk.jpg", quality=95)
PYEOF
