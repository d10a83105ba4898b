#!/usr/bin/env bash
# linux.ini: written by our Linux private-profile layer; windows.ini: written
# by the platform's own API (WritePrivateProfileStringW/StructW) under Wine.
# Both by the same program, tests/wic/write_ini.cpp, so the two files say the
# same thing in each writer's own layout; tests/engine/test_profile.cpp reads
# both on both platforms. Needs both builds (scripts/test makes them) and a
# Wine prefix. A name without a folder would go to the Windows folder.
set -euo pipefail
cd "$(dirname "$0")"
rm -f linux.ini windows.ini
../../../build/linux/tests/wic/qvl-write-ini './linux.ini'
WINEDEBUG=-all wine ../../../build/windows/tests/wic/qvl-write-ini.exe '.\windows.ini'
wineserver -w
