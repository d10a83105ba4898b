#!/bin/sh
# Fixtures of the icon writer tests, made with ImageMagick 6 (Debian's imagemagick package).
set -e
cd "$(dirname "$0")"
IM=convert-im6.q16
# 40x30: left half opaque red, right half half-transparent blue (non-square, with alpha).
$IM -size 20x30 xc:'rgba(255,0,0,1)' -size 20x30 xc:'rgba(0,0,255,0.5)' +append -define png:color-type=6 wide.png
# 8x8 opaque green: every size enlarges it.
$IM -size 8x8 xc:'#00ff00' -define png:color-type=2 small.png
