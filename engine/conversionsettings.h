#pragma once
// How dropped images are converted: which icon sizes, which scaling mode.

#include <cstdint>
#include <string>

#include "engine/bitflags.h"
#include "engine/profile.h"

namespace qvl {

struct ConversionSettings {
    // Flag 0: 16 x 16, flag 1: 24 x 24, flag 2: 32 x 32.
    tBitFlags<3> iconSizeFlags = AllSizes();
    // A value of kScaleModes (engine/scalemodes.h): 0 nearest neighbor, 1
    // bilinear, 2 bicubic, 3 fant.
    std::int32_t interpolationMode = 2;

    // Reads settings.ini in `folder` when it is a profile file that may be
    // read (engine/profile.h); otherwise keeps the values. Returns what it
    // found there, for a caller that tells the user.
    profile::FileState load(const std::wstring& folder = profile::kCurrentFolder);
    // Writes all four keys to settings.ini in `folder`; failures are not
    // reported.
    void save(const std::wstring& folder = profile::kCurrentFolder) const;

    static constexpr tBitFlags<3> AllSizes() {
        tBitFlags<3> f;
        f.set(0, true);
        f.set(1, true);
        f.set(2, true);
        return f;
    }
};

// The settings file's name in its folder.
inline constexpr wchar_t kSettingsFileName[] = L"settings.ini";

// The mode's name in kScaleModes ("nearest neighbor", ...); empty for a value
// outside the table.
std::wstring GetInterpolationModeName(std::int32_t mode);

// Decimal text, formatted with "%d".
std::wstring IntToWString(std::int32_t value);

}  // namespace qvl
