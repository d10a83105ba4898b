#include "app/core/menucommands.h"

namespace qvl {
namespace {

std::optional<std::size_t> SizeFlagOf(int id) {
    switch (id) {
    case menu::kSize16: return 0;
    case menu::kSize24: return 1;
    case menu::kSize32: return 2;
    default: return std::nullopt;
    }
}

std::optional<std::int32_t> ModeOf(int id) {
    switch (id) {
    case menu::kNearestNeighbor: return 0;
    case menu::kBilinear: return 1;
    case menu::kBicubic: return 2;
    case menu::kFant: return 3;
    default: return std::nullopt;
    }
}

}  // namespace

const std::vector<ContextMenuItem>& ContextMenuItems() {
    static const std::vector<ContextMenuItem> items{
        {menu::kSize16, L"16x16"},           {menu::kSize24, L"24x24"},   {menu::kSize32, L"32x32"},
        {0, L""},                            {menu::kNearestNeighbor, L"Nearest Neighbor"},
        {menu::kBilinear, L"Bilinear"},      {menu::kBicubic, L"Bicubic"}, {menu::kFant, L"Fant"},
    };
    return items;
}

bool IsMenuItemChecked(int id, const ConversionSettings& settings) {
    if (const auto flag = SizeFlagOf(id)) return settings.iconSizeFlags.test(*flag);
    if (const auto mode = ModeOf(id)) return settings.interpolationMode == *mode;
    return false;
}

bool ApplyMenuCommand(int id, ConversionSettings& settings) {
    if (const auto flag = SizeFlagOf(id)) {
        settings.iconSizeFlags.flip(*flag);
        return true;
    }
    if (const auto mode = ModeOf(id)) {
        settings.interpolationMode = *mode;
        return true;
    }
    return false;
}

}  // namespace qvl
