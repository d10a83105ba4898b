#pragma once
// The four scaling modes. The values are the platform's
// WICBitmapInterpolationMode, as settings.ini stores them; the command ids
// are those of the context menu (and of resources/quorvel.rc).

#include "engine/choice.h"

namespace qvl {

inline constexpr Choice kScaleModeRows[] = {
    {0, L"nearest neighbor", L"Nearest Neighbor", 32791, L"the source pixel under each target pixel's centre", {L"nearest"}},
    {1, L"bilinear", L"Bilinear", 32797, L"triangle filter, widened when shrinking (area-aware)"},
    {2, L"bicubic", L"Bicubic", 32798, L"Catmull-Rom cubic, widened when shrinking"},
    {3, L"fant", L"Fant", 32799, L"exact area average when shrinking, triangle when enlarging"},
};

inline constexpr ChoiceGroup kScaleModes{kScaleModeRows};

}  // namespace qvl
