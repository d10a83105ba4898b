#include "app/core/menucommands.h"

#include <iterator>

#include "app/core/texts.h"

namespace qvl {
namespace {

// Each size item flips one flag of iconSizeFlags; its text is the size, as
// "48x48".
struct SizeItem {
    int id;
    std::size_t flag;
};
constexpr SizeItem kSizeItems[] = {
    {menu::kSize16, 0}, {menu::kSize24, 1},  {menu::kSize32, 2},  {menu::kSize48, 3},
    {menu::kSize64, 4}, {menu::kSize128, 5}, {menu::kSize256, 6},
};
static_assert(std::size(kSizeItems) == kIconSizeFlagCount);

// Each radio group sets one setting to the value of the row chosen; the menu
// shows the groups in this order, each after a separator.
struct RadioGroup {
    const ChoiceGroup* choices;
    std::int32_t ConversionSettings::*setting;
};
constexpr RadioGroup kRadioGroups[] = {
    {&kScaleModes, &ConversionSettings::interpolationMode},
    {&kEntryFormats, &ConversionSettings::entryFormat},
    {&kFits, &ConversionSettings::fit},
};

const SizeItem* SizeItemOf(int id) {
    for (const SizeItem& item : kSizeItems)
        if (item.id == id) return &item;
    return nullptr;
}

struct RadioItem {
    const RadioGroup* group = nullptr;
    const Choice* row = nullptr;
};

RadioItem RadioItemOf(int id) {
    for (const RadioGroup& group : kRadioGroups)
        if (const Choice* row = group.choices->byCommand(id)) return {&group, row};
    return {};
}

}  // namespace

const std::vector<ContextMenuItem>& ContextMenuItems() {
    static const std::vector<ContextMenuItem> items = [] {
        std::vector<ContextMenuItem> list{{menu::kOpenImages, texts::kOpenImagesItem}, {}};
        for (const SizeItem& item : kSizeItems) {
            const std::wstring size = std::to_wstring(kFlaggedIconSizes[item.flag]);
            list.push_back({item.id, size + L"x" + size});
        }
        for (const RadioGroup& group : kRadioGroups) {
            list.push_back({});
            for (const Choice& row : group.choices->rows())
                list.push_back({row.command, std::wstring(row.label), true});
        }
        return list;
    }();
    return items;
}

bool IsMenuItemChecked(int id, const ConversionSettings& settings) {
    if (const SizeItem* size = SizeItemOf(id)) return settings.iconSizeFlags.test(size->flag);
    if (const RadioItem radio = RadioItemOf(id); radio.row != nullptr)
        return settings.*(radio.group->setting) == radio.row->value;
    return false;
}

bool ApplyMenuCommand(int id, ConversionSettings& settings) {
    if (const SizeItem* size = SizeItemOf(id)) {
        settings.iconSizeFlags.flip(size->flag);
        return true;
    }
    if (const RadioItem radio = RadioItemOf(id); radio.row != nullptr) {
        settings.*(radio.group->setting) = radio.row->value;
        return true;
    }
    return false;
}

}  // namespace qvl
