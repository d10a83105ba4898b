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

// What is done with what a source file says of how it is shown: its
// orientation tag, its colour profile. Applied by default, as viewers do.
enum class SourceOrientation : std::int32_t {
    Auto = 0,    // turned upright as the file's orientation tag says
    Ignore = 1,  // taken as stored
};

enum class SourceColour : std::int32_t {
    Auto = 0,    // an embedded colour profile is converted to sRGB
    Ignore = 1,  // the pixels are taken as sRGB whatever the file says
};

inline constexpr Choice kEntryFormatRows[] = {
    {0, L"png", L"PNG entries", 32800, L"every entry PNG-compressed"},
    {1, L"bmp", L"BMP entries", 32801, L"32-bit BMP entries below 256 px, PNG at 256"},
};

inline constexpr Choice kFitRows[] = {
    {0, L"stretch", L"Stretch", 32802, L"the image fills the square"},
    {1, L"keep aspect ratio", L"Keep aspect ratio", 32803, L"the aspect ratio kept, transparent around it", {L"pad"}},
};

// Neither has a menu item (command 0): viewers apply both without asking.
inline constexpr Choice kSourceOrientationRows[] = {
    {0, L"auto", L"", 0, L"turned upright as the file's orientation tag says (JPEG EXIF, TIFF)"},
    {1, L"ignore", L"", 0, L"taken as stored, whatever the tag says"},
};

inline constexpr Choice kSourceColourRows[] = {
    {0, L"auto", L"", 0, L"an embedded colour profile is converted to sRGB"},
    {1, L"ignore", L"", 0, L"the pixels are taken as sRGB, whatever the file's profile says"},
};

inline constexpr ChoiceGroup kEntryFormats{kEntryFormatRows};
inline constexpr ChoiceGroup kFits{kFitRows};
inline constexpr ChoiceGroup kSourceOrientations{kSourceOrientationRows};
inline constexpr ChoiceGroup kSourceColours{kSourceColourRows};

// The log's name of a format's or a fit's value.
template <class Value>
std::wstring ChoiceName(const ChoiceGroup& group, Value value) {
    const Choice* row = group.byValue(static_cast<std::int32_t>(value));
    return row != nullptr ? std::wstring(row->name) : std::wstring();
}

}  // namespace qvl
