#pragma once
// The main window's menus as data, and what their commands do to the
// settings: the logic both shells share.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/conversionsettings.h"
#include "engine/iconchoices.h"
#include "engine/scalemodes.h"

namespace qvl {

namespace menu {
constexpr int kAbout = 101;
// Opens the platform's file chooser; its files go in as a drop's do.
constexpr int kOpenImages = 32808;
constexpr int kSize16 = 32792;
constexpr int kSize24 = 32793;
constexpr int kSize32 = 10001;
constexpr int kSize48 = 32804;
constexpr int kSize64 = 32805;
constexpr int kSize128 = 32806;
constexpr int kSize256 = 32807;
// The scaling modes' commands are their rows' in kScaleModes.
constexpr int kNearestNeighbor = kScaleModes.byValue(0)->command;
constexpr int kBilinear = kScaleModes.byValue(1)->command;
constexpr int kBicubic = kScaleModes.byValue(2)->command;
constexpr int kFant = kScaleModes.byValue(3)->command;
// So are the entry formats' and the fits' in engine/iconchoices.h.
constexpr int kPngEntries = kEntryFormats.byValue(0)->command;
constexpr int kBmpEntries = kEntryFormats.byValue(1)->command;
constexpr int kStretch = kFits.byValue(0)->command;
constexpr int kKeepAspectRatio = kFits.byValue(1)->command;
}  // namespace menu

struct ContextMenuItem {
    int id = 0;  // 0: a separator
    std::wstring text;
    // One of a radio group: choosing it sets the group's setting, so exactly
    // one of the group is checked (or none, for a value outside the group).
    // A separator ends the group. Otherwise the item toggles a flag.
    bool radio = false;
};

// The context menu's items, in order: Open images…, then the settings.
const std::vector<ContextMenuItem>& ContextMenuItems();

// Whether the item shows a check mark for these settings: a size item when
// its flag is set, a radio item when its group's setting holds its value.
bool IsMenuItemChecked(int id, const ConversionSettings& settings);

// Carries out a context-menu command on the settings: a size item flips its
// flag (every size may end up clear), a radio item sets its value. False for
// any other id.
bool ApplyMenuCommand(int id, ConversionSettings& settings);

}  // namespace qvl
