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

profile::FileState ConversionSettings::load(const std::wstring& folder) {
    const profile::Snapshot file(profile::FileIn(folder, kSettingsFileName));
    if (file.state() != profile::FileState::read) return file.state();
    for (int i = 0; i < kSizeFlagCount; ++i) {
        const std::int32_t v = file.readInt(kSizeSection, IntToWString(i), 0);
        iconSizeFlags.set(static_cast<std::size_t>(i), v != 0);
    }
    // Kept as read: a value outside 0..3 is the scaler's to refuse.
    interpolationMode = file.readInt(kModeSection, kModeKey, 2);
    return file.state();
}

void ConversionSettings::save(const std::wstring& folder) const {
    const std::wstring file = profile::FileIn(folder, kSettingsFileName);
    for (int i = 0; i < kSizeFlagCount; ++i) {
        profile::WriteString(kSizeSection, IntToWString(i),
                             IntToWString(iconSizeFlags.test(static_cast<std::size_t>(i)) ? 1 : 0), file);
    }
    profile::WriteString(kModeSection, kModeKey, IntToWString(interpolationMode), file);
}

std::wstring GetInterpolationModeName(std::int32_t mode) {
    const Choice* row = kScaleModes.byValue(mode);
    return row != nullptr ? std::wstring(row->name) : std::wstring();
}

std::wstring IntToWString(std::int32_t value) {
    return FormatString(L"%d", value);
}

}  // namespace qvl
