#!/usr/bin/env bash
# icon-pixels.txt: what the Linux build's icons hold, for the Windows tests
# (tests/wic/test_wic.cpp) to compare with. One line per lossless fixture and
# scaling mode (0-3): the fixture, the mode, then for the 16, 24 and 32 px
# entries a 64-bit FNV-1a hash of the entry's size and straight RGBA as
# libpng reads it back (tests/wic/pixel_hash.h).
#
# Made by the Linux build's own conversion (tests/wic/make_expected.cpp), so
# it must be made again whenever the resampler, a Linux decoder or the
# encoder changes what an icon holds:
set -euo pipefail
cd "$(dirname "$0")/../../.."
cmake --preset linux >/dev/null
cmake --build --preset linux --target qvl-make-expected
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build/linux/tests/wic/qvl-make-expected tests/data "$scratch" > tests/data/expected/icon-pixels.txt
