#!/bin/sh
# Fixtures of the WebP decoder tests, made with Debian's webp package
# (cwebp, webpmux 1.2.4) from pictures Python writes as PAM files, which the
# tests compute again (tests/codecs/test_webp.cpp):
#   quad          8x8, four solid 4x4 quadrants, opaque
#   quada         the same with alpha 255, 128, 0 (colour kept in the file) and 64
#   gradient      32x32, red rising with x, green with y, blue 128 - a smooth
#                 picture, so lossy stays near it everywhere
#   gradienta     the same with alpha 255 on the left half, 0 top-right, 96
#                 bottom-right
#   anim-first    4x4 solid cyan;  anim-second  8x8 solid magenta
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" <<'PYEOF'
import sys
out = sys.argv[1]

def pam(name, w, h, pixel):
    with open(f"{out}/{name}.pam", "wb") as f:
        f.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n".encode())
        f.write(bytes(c for y in range(h) for x in range(w) for c in pixel(x, y)))

quad = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]
pam("quad", 8, 8, lambda x, y: quad[(y >= 4) * 2 + (x >= 4)] + (255,))
pam("quada", 8, 8, lambda x, y: quad[(y >= 4) * 2 + (x >= 4)] + ((255, 128, 0, 64)[(y >= 4) * 2 + (x >= 4)],))
pam("gradient", 32, 32, lambda x, y: (x * 8, y * 8, 128, 255))
pam("gradienta", 32, 32, lambda x, y: (x * 8, y * 8, 128, 255 if x < 16 else (0 if y < 16 else 96)))
pam("anim-first", 4, 4, lambda x, y: (0, 255, 255, 255))
pam("anim-second", 8, 8, lambda x, y: (255, 0, 255, 255))
PYEOF

# -exact keeps the colour under alpha 0, which the decoder must clear.
cwebp -quiet -lossless -exact "$tmp/quad.pam" -o lossless.webp
cwebp -quiet -lossless -exact "$tmp/quada.pam" -o lossless-alpha.webp
cwebp -quiet -q 90 "$tmp/gradient.pam" -o lossy.webp
cwebp -quiet -q 90 -exact "$tmp/gradienta.pam" -o lossy-alpha.webp
# Frame 1 is 4x4 at (2,2) on the 8x8 canvas, frame 2 covers all of it.
cwebp -quiet -lossless "$tmp/anim-first.pam" -o "$tmp/first.webp"
cwebp -quiet -lossless "$tmp/anim-second.pam" -o "$tmp/second.webp"
webpmux -frame "$tmp/first.webp" +100+2+2 -frame "$tmp/second.webp" +100+0+0 -loop 0 -o animated.webp
# The lossy picture cut after 60% of its bytes: not an accepted name, so
# only the decoder tests read it.
size=$(stat -c %s lossy.webp)
head -c $((size * 6 / 10)) lossy.webp > lossy-truncated.bin
