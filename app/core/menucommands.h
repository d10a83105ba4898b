#pragma once
// The main window's menus as data, and what their commands do to the
// settings: the logic both shells share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversionsettings.h"

namespace qvl {

namespace menu {
constexpr int kAbout = 101;
constexpr int kSize16 = 32792;
constexpr int kSize24 = 32793;
constexpr int kSize32 = 10001;
constexpr int kNearestNeighbor = 32791;
constexpr int kBilinear = 32797;
constexpr int kBicubic = 32798;
constexpr int kFant = 32799;
}  // namespace menu

struct ContextMenuItem {
    int id = 0;  // 0: a separator
    std::wstring text;
};

// The context menu's items, in order.
const std::vector<ContextMenuItem>& ContextMenuItems();

// Whether the item shows a check mark for these settings: a size item when
// its flag is set, an interpolation item when it names the mode (none does
// for a mode outside 0..3).
bool IsMenuItemChecked(int id, const ConversionSettings& settings);

// Carries out a context-menu command on the settings: a size item flips its
// flag (all three may end up clear), an interpolation item sets its mode.
// False for any other id.
bool ApplyMenuCommand(int id, ConversionSettings& settings);

}  // namespace qvl
