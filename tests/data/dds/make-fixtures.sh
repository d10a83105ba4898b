#!/bin/sh
# Regenerates the DDS fixtures of tests/codecs/test_bmp_dds.cpp.
# Every image is 8x8 in four solid 4x4 quadrants, so each 4x4 block is one
# colour and block compression is exact:
#   quad:  red, lime, blue, white, all opaque
#   quada: red (alpha 255), lime (alpha 128), blue (alpha 51), white (alpha 0)
set -eu
cd "$(dirname "$0")"
IM=/usr/bin/convert-im6.q16
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

$IM -size 4x4 \( xc:'#FF0000' xc:'#00FF00' +append \) \( xc:'#0000FF' xc:'#FFFFFF' +append \) -append "$tmp/quad.png"
$IM -size 4x4 \( xc:'#FF0000FF' xc:'#00FF0080' +append \) \( xc:'#0000FF33' xc:'#FFFFFF00' +append \) -append "$tmp/quada.png"

# No mipmaps, so the top surface is the last thing in each file.
$IM "$tmp/quad.png" -define dds:compression=dxt1 -define dds:mipmaps=0 quad-dxt1.dds
$IM "$tmp/quada.png" -define dds:compression=dxt5 -define dds:mipmaps=0 quada-dxt5.dds
# Uncompressed: R8G8B8 (24-bit) and A8R8G8B8 (32-bit).
$IM "$tmp/quad.png" -define dds:compression=none -define dds:mipmaps=0 quad-rgb24.dds
$IM "$tmp/quada.png" -define dds:compression=none -define dds:mipmaps=0 quada-argb32.dds
