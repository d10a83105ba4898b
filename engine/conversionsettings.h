#pragma once
// How dropped images are converted: which icon sizes, which scaling mode,
// what the entries hold and how a non-square image fills them.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "engine/bitflags.h"
#include "engine/iconchoices.h"
#include "engine/profile.h"

namespace qvl {

// The size each flag of iconSizeFlags selects, in ascending order; settings.ini
// keys them by index.
inline constexpr std::uint32_t kFlaggedIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
inline constexpr std::size_t kIconSizeFlagCount = std::size(kFlaggedIconSizes);
// Flags 0..2, the sizes settings.ini has always held, are on by default; the
// rest are off.
inline constexpr std::size_t kDefaultIconSizeFlagCount = 3;

using IconSizeFlags = tBitFlags<kIconSizeFlagCount>;

struct ConversionSettings {
    // Flag i selects kFlaggedIconSizes[i].
    IconSizeFlags iconSizeFlags = DefaultSizes();
    // A value of kScaleModes (engine/scalemodes.h): 0 nearest neighbor, 1
    // bilinear, 2 bicubic, 3 fant.
    std::int32_t interpolationMode = 2;
    // Values of kEntryFormats and kFits (engine/iconchoices.h).
    std::int32_t entryFormat = static_cast<std::int32_t>(EntryFormat::Png);
    std::int32_t fit = static_cast<std::int32_t>(Fit::Stretch);
    // Values of kSourceOrientations and kSourceColours: whether a source's
    // orientation tag and colour profile are applied (0, the default) or not.
    std::int32_t orientation = static_cast<std::int32_t>(SourceOrientation::Auto);
    std::int32_t colour = static_cast<std::int32_t>(SourceColour::Auto);

    // Reads settings.ini in `folder` when it is a profile file that may be
    // read (engine/profile.h); otherwise keeps the values. Returns what it
    // found there, for a caller that tells the user.
    profile::FileState load(const std::wstring& folder = profile::kCurrentFolder);
    // Writes settings.ini in `folder`; failures are not reported. The first
    // three sizes and the mode are always written; the other sizes, the
    // format, the fit, the orientation and the colour only when they differ
    // from the default or the file already holds them, so a file of default
    // settings stays as it was.
    void save(const std::wstring& folder = profile::kCurrentFolder) const;

    // The default sizes: 16, 24 and 32.
    static constexpr IconSizeFlags DefaultSizes() {
        IconSizeFlags f;
        for (std::size_t i = 0; i < kDefaultIconSizeFlagCount; ++i) f.set(i, true);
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
