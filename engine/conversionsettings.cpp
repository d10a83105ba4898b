#include "engine/conversionsettings.h"

#include <utility>
#include <vector>

#include "engine/profile.h"
#include "engine/scalemodes.h"
#include "foundation/formatstring.h"

namespace qvl {
namespace {
constexpr wchar_t kSizeSection[] = L"IconSizeFlags";
constexpr wchar_t kModeSection[] = L"Interpolation";
constexpr wchar_t kFormatSection[] = L"EntryFormat";
constexpr wchar_t kFitSection[] = L"Fit";
constexpr wchar_t kSourceSection[] = L"Source";
constexpr wchar_t kModeKey[] = L"Mode";

// A setting chosen from a table, stored under its own key.
struct ChoiceKey {
    const wchar_t* section;
    const wchar_t* key;
    const ChoiceGroup* choices;
    std::int32_t ConversionSettings::*setting;
};
constexpr ChoiceKey kChoiceKeys[] = {
    {kFormatSection, kModeKey, &kEntryFormats, &ConversionSettings::entryFormat},
    {kFitSection, kModeKey, &kFits, &ConversionSettings::fit},
    {kSourceSection, L"Orientation", &kSourceOrientations, &ConversionSettings::orientation},
    {kSourceSection, L"Colour", &kSourceColours, &ConversionSettings::colour},
};

bool Holds(const profile::Snapshot& file, const wchar_t* section, const std::wstring& key) {
    // A missing key gives back the fallback, so two fallbacks tell it apart.
    return file.readInt(section, key, 0) == file.readInt(section, key, 1);
}
}  // namespace

profile::FileState ConversionSettings::load(const std::wstring& folder) {
    const profile::Snapshot file(profile::FileIn(folder, kSettingsFileName));
    if (file.state() != profile::FileState::read) return file.state();
    // A missing key is off: older files name only the first three sizes.
    for (std::size_t i = 0; i < kIconSizeFlagCount; ++i) {
        const std::int32_t v = file.readInt(kSizeSection, IntToWString(static_cast<std::int32_t>(i)), 0);
        iconSizeFlags.set(i, v != 0);
    }
    // Kept as read: a value outside 0..3 is the scaler's to refuse.
    interpolationMode = file.readInt(kModeSection, kModeKey, 2);
    // A value outside its table keeps the default: the writer has no other
    // format or fit to fall back on.
    for (const ChoiceKey& key : kChoiceKeys) {
        const std::int32_t fallback = ConversionSettings().*key.setting;
        const std::int32_t v = file.readInt(key.section, key.key, fallback);
        this->*key.setting = key.choices->byValue(v) != nullptr ? v : fallback;
    }
    return file.state();
}

void ConversionSettings::save(const std::wstring& folder) const {
    const std::wstring file = profile::FileIn(folder, kSettingsFileName);
    std::vector<profile::KeyValue> entries;
    {
        // Released before writing: on Windows a snapshot keeps others from
        // writing the file.
        const profile::Snapshot before(file);
        const ConversionSettings defaults;
        // A key beyond the old layout is written once it leaves its default,
        // and from then on, so a size turned on and off again is stored as off.
        const auto add = [&](const wchar_t* section, std::wstring key, std::int32_t value, bool always) {
            if (always || Holds(before, section, key)) entries.push_back({section, std::move(key), IntToWString(value)});
        };
        for (std::size_t i = 0; i < kIconSizeFlagCount; ++i) {
            const bool on = iconSizeFlags.test(i);
            add(kSizeSection, IntToWString(static_cast<std::int32_t>(i)), on ? 1 : 0,
                i < kDefaultIconSizeFlagCount || on != defaults.iconSizeFlags.test(i));
        }
        add(kModeSection, kModeKey, interpolationMode, true);
        for (const ChoiceKey& key : kChoiceKeys)
            add(key.section, key.key, this->*key.setting, this->*key.setting != defaults.*key.setting);
    }
    // One write for all of them.
    profile::WriteStrings(entries, file);
}

std::wstring GetInterpolationModeName(std::int32_t mode) {
    const Choice* row = kScaleModes.byValue(mode);
    return row != nullptr ? std::wstring(row->name) : std::wstring();
}

std::wstring IntToWString(std::int32_t value) {
    return FormatString(L"%d", value);
}

}  // namespace qvl
