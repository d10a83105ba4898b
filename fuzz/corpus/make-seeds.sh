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

ALL="fuzz_bmp fuzz_dds fuzz_webp fuzz_load fuzz_icon fuzz_resample fuzz_tags
     fuzz_profile fuzz_placement fuzz_handover fuzz_cli fuzz_text fuzz_jpegscans"
rm -rf $ALL
mkdir $ALL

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

# The JPEG scan counter: every JPEG fixture (baseline, progressive, CMYK,
# YCCK, grey, one with Exif), a progressive picture of ten scans and 15 KB
# from ImageMagick, and hand-made walks: many scans, fill bytes, stuffed
# bytes and restart markers in coded data, a segment cut short.
cp $DATA/jpeg/*.jpg $DATA/orientation/o6.jpg fuzz_jpegscans/
$IM -size 160x160 -seed 7 plasma:fractal -strip -interlace JPEG -quality 92 fuzz_jpegscans/im-progressive-160.jpg
$PY - <<'PYEOF'
def segment(marker, payload):
    return bytes([0xFF, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload
sof = segment(0xC2, bytes([8, 0, 64, 0, 48, 1, 1, 0x11, 0]))
sos = segment(0xDA, bytes([1, 1, 0, 0, 63, 0]))
data = b"\x12\x34\xff\x00\x56\xff\xd0\x78"
with open("fuzz_jpegscans/walk-many-scans.jpg", "wb") as f:
    f.write(b"\xff\xd8" + sof + (sos + data) * 40 + b"\xff\xd9")
with open("fuzz_jpegscans/walk-fill-and-stray.jpg", "wb") as f:
    f.write(b"\xff\xd8\xff\xff\xff" + segment(0xE0, b"JFIF\x00") + b"stray" + sof + sos + data + b"\xff\xff\xd9tail")
with open("fuzz_jpegscans/walk-cut-short.jpg", "wb") as f:
    f.write(b"\xff\xd8" + sof + sos[:5])
PYEOF

# The INI layer: settings files as the programs write them and as people
# or other tools leave them (LF or CR breaks, no last break, marks and
# encodings, Latin-1, duplicates, quotes, keys before any section). Each ends
# in the target's trailer (what to write), its length in the last byte.
$PY - <<'PYEOF'
import struct
settings = b"[IconSizeFlags]\r\n0=1\r\n1=1\r\n2=1\r\n[Interpolation]\r\nMode=2\r\n"
record = struct.pack("<3I8i", 44, 0, 1, -1, -1, -1, -1, 100, 120, 420, 360)
hexed = (record.hex().upper() + "%02X" % (sum(record) & 255)).encode()
placement = b"[Window]\r\nPlacement=" + hexed + b"\r\n"
files = {
    "settings.ini": settings,
    "settings-lf.ini": settings.replace(b"\r\n", b"\n"),
    "settings-cr.ini": settings.replace(b"\r\n", b"\r"),
    "no-last-break.ini": b"[Fit]\r\nMode=1",
    "utf8-mark.ini": b"\xef\xbb\xbf[Source]\r\nOrientation=1\r\nColour=0\r\n",
    "utf16le.ini": "\ufeff[EntryFormat]\r\nMode=1\r\n[W\u00e4hrung]\r\nKey=0x1F\r\n".encode("utf-16-le"),
    "utf16be.ini": "\ufeff[Interpolation]\r\nmode = 3\r\n".encode("utf-16-be"),
    "latin1.ini": b"[Caf\xe9]\r\nN\xe4me=12\r\n[Interpolation]\r\nMode=1\r\n",
    "duplicates.ini": b"[interpolation]\r\nmode=1\r\n[Interpolation]\r\nMode=3\r\nMode=0\r\n",
    "quotes-and-blanks.ini": b"  [ IconSizeFlags ]  \r\n 0 = '1' \r\n1=\"0x10\"\r\n2=-0\r\n\r\n\r\n[Other]\r\nx=y\r\n",
    "before-any-section.ini": b"loose=1\r\n[A]\r\n=empty key\r\n[\r\nk=unclosed section\r\n",
    "placement.ini": placement,
    "empty.ini": b"",
}
# Trailers: the last byte chooses what is written (an integer, a text, a
# record, the whole settings); the others pick names and values.
trailers = [b"\x05Mode\x07\x11\x22\x00", b"\x41key\x90-12 junk\x01", b"\xc3\x10\x01\x02\x03\x04\x02",
            b"\x7f\x7f\x00\x01\x02\x03"]
for i, (name, body) in enumerate(sorted(files.items())):
    for t, trailer in enumerate(trailers):
        if (i + t) % 2 == 0:
            with open(f"fuzz_profile/{t}-{name}", "wb") as f:
                f.write(body + trailer + bytes([len(trailer)]))

# The placement record: files to load (the first byte 0) and records to save
# into a file (1, then the 44 bytes, then the file).
seeds = {
    "load.ini": b"\x00" + placement,
    "load-lower-case.ini": b"\x00[window]\r\nplacement=" + hexed.lower() + b"\r\n",
    "load-among-others.ini": b"\x00" + settings + placement + b"[Other]\r\nx=1\r\n",
    "load-bad-sum.ini": b"\x00" + placement.replace(hexed[-2:] + b"\r", b"00\r"),
    "load-utf16.ini": b"\x00" + ("\ufeff" + placement.decode()).encode("utf-16-le"),
    "save-into-empty.bin": b"\x01" + record,
    "save-over-old.bin": b"\x01" + record[::-1] + placement + b"[Other]\r\nx=1",
}
for name, body in seeds.items():
    with open(f"fuzz_placement/{name}", "wb") as f:
        f.write(body)

# Hand-over blocks and argument lists (NUL between paths).
blocks = {
    "block.bin": b"a.png\0b.JPG\0C:\\photos\\c.tiff\0",
    "arguments.bin": b"--\0-x.webp\0--\0png\0PNG\0dir.png/file\0",
    "unicode.bin": "\u5199\u771f.jpeg\0caf\u00e9.GIF\0\uff30NG.png\0".encode() + b"\xff\xfe.bmp\0",
    "empty-path.bin": b"a.png\0\0b.png",
}
for name, body in blocks.items():
    with open(f"fuzz_handover/{name}", "wb") as f:
        f.write(body)

# Text: UTF-8 of every length, bytes that are not UTF-8 (overlong,
# surrogates, past U+10FFFF, cut short), and names to escape.
texts = {
    "utf8.txt": "a\u00e9\u5199\U0001F600".encode(),
    "not-utf8.bin": b"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82\xff",
    "controls.txt": "C:\\new\\x\tname\x1b[31m\x7f\u0085\u2028\u2029\\".encode(),
    "backslashes.txt": b"\\\\u2028\\x1B\\t\\n\\r\\q\\",
    "wide.bin": b"".join(c.to_bytes(4, "little") for c in (0x41, 0xD83D, 0xDE00, 0xDC80, 0x110000, 0xFFFFFFFF, 0x2028)),
}
for name, body in texts.items():
    with open(f"fuzz_text/{name}", "wb") as f:
        f.write(body)

# The command line: arguments between NULs, then after a double NUL the
# --files-from list, then after another the ./settings.ini.
def cli(name, args, listed=None, settings_file=None):
    body = b"\0".join(a.encode() if isinstance(a, str) else a for a in args)
    if listed is not None or settings_file is not None:
        body += b"\0\0" + (listed or b"")
    if settings_file is not None:
        body += b"\0\0" + settings_file
    with open(f"fuzz_cli/{name}", "wb") as f:
        f.write(body)
cli("files", ["a.png", "b.JPG", "photos/c.webp"])
cli("files-from", ["--files-from", "-", "d.gif"], b"x.png\r\ny.gif\nline\tbreak.png\n\n\xff.bmp\nz.tif")
cli("files-from-quiet", ["--quiet", "--files-from=list"], "e.jpeg\n\u2028.png\n".encode())
cli("options", ["--sizes", "16,24,256", "--mode=fant", "--format", "bmp", "--fit", "pad", "--orientation", "ignore",
                "--colour=1", "--jobs", "2", "--", "-x.gif"])
cli("windows-sizes", ["--sizes=windows", "--mode", "Nearest", "--jobs=all", "a.dds"])
cli("combine", ["--combine", "out.ICO", "--sizes", "32", "a.png", "b.webp"])
cli("output-dir", ["--output-dir", ".", "c.tif", "d/c.bmp"], b"", settings)
cli("settings", ["e.jfif"], b"", b"[IconSizeFlags]\r\n0=0\r\n1=0\r\n2=0\r\n[Interpolation]\r\nMode=9\r\n")
cli("help", ["--help"])
cli("version", ["--version"])
cli("bad-mode", ["--mode", "sideways\x1b", "a.png"])
cli("refused", ["a.txt", "noextension", "b.png"])
cli("missing-value", ["a.png", "--sizes"])
PYEOF
