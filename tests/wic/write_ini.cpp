// Writes the INI fixture of one platform's private-profile layer
// (tests/data/ini/), which the other platform's layer must read back.
//
//     qvl-write-ini FILE

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/profile.h"
#include "foundation/textcodec.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: qvl-write-ini FILE\n", stderr);
        return 2;
    }
    const std::wstring file = qvl::FromUtf8Escaped(argv[1]);
    namespace profile = qvl::profile;
    static constexpr std::array<std::uint8_t, 6> kRecord{0x2C, 0x00, 0xFF, 0x7F, 0x80, 0x01};
    const bool ok = profile::WriteString(L"IconSizeFlags", L"0", L"1", file) &&
                    profile::WriteString(L"IconSizeFlags", L"1", L"0", file) &&
                    profile::WriteString(L"IconSizeFlags", L"2", L"1", file) &&
                    profile::WriteString(L"Interpolation", L"Mode", L"-3", file) &&
                    profile::WriteString(L"Interpolation", L"Hex", L"0x1f", file) &&
                    profile::WriteStruct(L"Window", L"Placement", kRecord.data(), kRecord.size(), file) &&
                    profile::WriteString(L"IconSizeFlags", L"1", L"1", file);  // rewrites a key in place
    return ok ? 0 : 1;
}
