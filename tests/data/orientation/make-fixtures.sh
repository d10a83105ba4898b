#!/bin/sh
# Regenerates the orientation fixtures: one upright picture, 48 x 32 in six
# flat 16 x 16 blocks of distinct colours (so each of the 8 orientations is
# told apart, and a JPEG's blocks stay flat), stored as each orientation tag
# says it must be turned to be shown: the tests expect the upright picture
# back from every file. Pillow writes the JPEGs (EXIF APP1, quality 95, no
# chroma subsampling) and the TIFFs (tag 274).
set -eu
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PYEOF'
from PIL import Image

COLOURS = [(230, 40, 40), (40, 200, 60), (50, 70, 220),
           (240, 220, 30), (200, 60, 210), (30, 210, 220)]
W, H = 48, 32
upright = Image.new("RGB", (W, H))
upright.putdata([COLOURS[(y // 16) * 3 + x // 16] for y in range(H) for x in range(W)])

# What is stored for each tag: the inverse of the turn that shows it.
T = Image.Transpose
STORED = {
    1: [],
    2: [T.FLIP_LEFT_RIGHT],
    3: [T.ROTATE_180],
    4: [T.FLIP_TOP_BOTTOM],
    5: [T.TRANSPOSE],
    6: [T.ROTATE_90],     # shown turned 90 degrees clockwise, so stored turned back
    7: [T.TRANSVERSE],
    8: [T.ROTATE_270],
}
for tag, steps in STORED.items():
    stored = upright
    for step in steps:
        stored = stored.transpose(step)
    exif = Image.Exif()
    exif[274] = tag
    stored.save(f"o{tag}.jpg", quality=95, subsampling=0, exif=exif.tobytes())
    stored.save(f"o{tag}.tif", tiffinfo={274: tag})
PYEOF
