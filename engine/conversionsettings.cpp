#include "engine/conversionsettings.h"

#include "engine/profile.h"
#include "engine/scalemodes.h"
#include "foundation/formatstring.h"

namespace qvl {
namespace {
constexpr wchar_t kSizeSection[] = L"IconSizeFlags";
constexpr wchar_t kModeSection[] = L"Interpolation";
constexpr wchar_t kModeKey[] = L"Mode";
constexpr int kSizeFlagCount = 3;
}  // namespace

void ConversionSettings::load() {
    if (!profile::PathExists(kSettingsFile)) return;
    for (int i = 0; i < kSizeFlagCount; ++i) {
        const std::int32_t v = profile::ReadInt(kSizeSection, IntToWString(i), 0, kSettingsFile);
        iconSizeFlags.set(static_cast<std::size_t>(i), v != 0);
    }
    // Kept as read: a value outside 0..3 is the scaler's to refuse.
    interpolationMode = profile::ReadInt(kModeSection, kModeKey, 2, kSettingsFile);
}

void ConversionSettings::save() const {
    for (int i = 0; i < kSizeFlagCount; ++i) {
        profile::WriteString(kSizeSection, IntToWString(i),
                             IntToWString(iconSizeFlags.test(static_cast<std::size_t>(i)) ? 1 : 0),
                             kSettingsFile);
    }
    profile::WriteString(kModeSection, kModeKey, IntToWString(interpolationMode), kSettingsFile);
}

std::wstring GetInterpolationModeName(std::int32_t mode) {
    const Choice* row = kScaleModes.byValue(mode);
    return row != nullptr ? std::wstring(row->name) : std::wstring();
}

std::wstring IntToWString(std::int32_t value) {
    return FormatString(L"%d", value);
}

}  // namespace qvl
