#!/bin/sh
# Makes the hicolor icons of the desktop entry with our own converter:
#   icon-pngs.sh QUORVEL-CLI SOURCE.png OUTDIR SIZE...
# quorvel-cli writes one icon of PNG entries at the sizes from the one
# source image (as resources/make-icon.sh makes the Windows icon), and each
# entry, a whole PNG file, becomes OUTDIR/NxN/quorvel.png.
set -eu
cli=$1 source=$2 out=$3
shift 3
sizes=$(echo "$*" | tr ' ' ,)
work=$out/work
rm -rf "$work"
mkdir -p "$work"
cp "$source" "$work/quorvel.png"
# Every setting given, so no settings.ini can change the result; run in a
# folder of its own all the same.
(cd "$work" && "$cli" --quiet --sizes "$sizes" --mode bicubic --format png --fit stretch \
    --orientation auto --colour auto quorvel.png)
ico=$work/quorvel.ico

number() {  # number FILE OFFSET BYTES ENDIAN
  od -An -v --endian="$4" -tu"$3" -j "$2" -N "$3" "$1" | tr -d ' '
}
count=$(number "$ico" 4 2 little)
[ "$count" -eq $# ] || { echo "icon-pngs.sh: $ico has $count entries, not $#" >&2; exit 1; }
i=0
while [ "$i" -lt "$count" ]; do
  entry=$((6 + 16 * i))
  size=$(number "$ico" "$entry" 1 little)
  [ "$size" -ne 0 ] || size=256
  length=$(number "$ico" $((entry + 8)) 4 little)
  offset=$(number "$ico" $((entry + 12)) 4 little)
  mkdir -p "$out/${size}x$size"
  png=$out/${size}x$size/quorvel.png
  tail -c +$((offset + 1)) "$ico" | head -c "$length" > "$png.tmp"
  # A PNG (signature, then IHDR) of the entry's width and height.
  [ "$(od -An -tx1 -N8 "$png.tmp" | tr -d ' ')" = 89504e470d0a1a0a ] &&
    [ "$(number "$png.tmp" 16 4 big)" -eq "$size" ] && [ "$(number "$png.tmp" 20 4 big)" -eq "$size" ] ||
    { echo "icon-pngs.sh: entry $i of $ico is not a $size px PNG" >&2; exit 1; }
  mv "$png.tmp" "$png"
  i=$((i + 1))
done
rm -rf "$work"
