#pragma once
// What kind of image each icon entry holds and how a non-square source
// fills it. The values are those settings.ini stores; the command ids are
// those of the context menu (and of resources/quorvel.rc). A fit's name is
// what the log says; the command line also takes its short alias.

#include "engine/choice.h"

namespace qvl {

enum class EntryFormat : std::int32_t {
    Png = 0,  // every entry a PNG
    Bmp = 1,  // 32-bit DIB entries below 256 px, for readers without PNG entries
};

enum class Fit : std::int32_t {
    Stretch = 0,  // the source fills the square
    Pad = 1,      // the aspect ratio kept, transparent around the image
};

inline constexpr Choice kEntryFormatRows[] = {
    {0, L"png", L"PNG entries", 32800, L"every entry PNG-compressed"},
    {1, L"bmp", L"BMP entries", 32801, L"32-bit BMP entries below 256 px, PNG at 256"},
};

inline constexpr Choice kFitRows[] = {
    {0, L"stretch", L"Stretch", 32802, L"the image fills the square"},
    {1, L"keep aspect ratio", L"Keep aspect ratio", 32803, L"the aspect ratio kept, transparent around it", {L"pad"}},
};

inline constexpr ChoiceGroup kEntryFormats{kEntryFormatRows};
inline constexpr ChoiceGroup kFits{kFitRows};

// The log's name of a format's or a fit's value.
template <class Value>
std::wstring ChoiceName(const ChoiceGroup& group, Value value) {
    const Choice* row = group.byValue(static_cast<std::int32_t>(value));
    return row != nullptr ? std::wstring(row->name) : std::wstring();
}

}  // namespace qvl
