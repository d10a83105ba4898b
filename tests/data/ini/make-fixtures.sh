#!/usr/bin/env bash
# linux.ini: written by our Linux private-profile layer; windows.ini: written
# by the platform's own API (WritePrivateProfileStringW/StructW) under Wine.
# Both by the same program, tests/wic/write_ini.cpp, so the two files say the
# same thing in each writer's own layout; tests/engine/test_profile.cpp reads
# both on both platforms. Needs both builds (scripts/test makes them) and a
# Wine prefix. A name without a folder would go to the Windows folder.
#
# old-defaults.ini, old-custom.ini: settings.ini as the window wrote it before
# it had more than three sizes (commit 06cea6b, built in $OLD with
# `cmake --preset linux`): the defaults, and 24x24 off with fant.
# tests/engine/test_settings.cpp reads them and saves them back.
set -euo pipefail
cd "$(dirname "$0")"
rm -f linux.ini windows.ini
../../../build/linux/tests/wic/qvl-write-ini './linux.ini'
WINEDEBUG=-all wine ../../../build/windows/tests/wic/qvl-write-ini.exe '.\windows.ini'
wineserver -w

OLD=${OLD:-/tmp/old}
writer=$(mktemp -d)
trap 'rm -rf "$writer"' EXIT
cat > "$writer/write.cpp" <<'CPP'
#include <cstring>
#include "engine/conversionsettings.h"
int main(int argc, char** argv) {
    qvl::ConversionSettings s;
    if (argc > 1 && std::strcmp(argv[1], "custom") == 0) {
        s.iconSizeFlags.set(1, false);
        s.interpolationMode = 3;
    }
    s.save();
}
CPP
g++ -std=c++20 -I"$OLD" "$writer/write.cpp" "$OLD/build/linux/engine/libqvl_engine.a" \
    "$OLD/build/linux/foundation/libqvl_foundation.a" -o "$writer/write"
for kind in defaults custom; do
    (cd "$writer" && rm -f settings.ini && ./write "$kind")
    cp "$writer/settings.ini" "old-$kind.ini"
done
