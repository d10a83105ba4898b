#pragma once
// A setting chosen from a short list, kept as one table that the settings,
// the log, the command line and both shells' menus read. A row is one
// choice; a group is the rows of one setting.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvl {

struct Choice {
    std::int32_t value;           // as the settings file stores it
    std::wstring_view name;       // in the log; the command line's name for it
    std::wstring_view label;      // the context menu's item
    int command;                  // that item's command id (the Win32 menu resource uses it too)
    std::wstring_view help;       // what --help says of it
    std::array<std::wstring_view, 2> aliases{};  // further command-line names; empty ones are unused
};

class ChoiceGroup {
public:
    constexpr explicit ChoiceGroup(std::span<const Choice> rows) noexcept : rows_(rows) {}

    constexpr std::span<const Choice> rows() const noexcept { return rows_; }

    // Null when no row has it.
    constexpr const Choice* byValue(std::int32_t value) const noexcept {
        for (const Choice& row : rows_)
            if (row.value == value) return &row;
        return nullptr;
    }
    constexpr const Choice* byCommand(int command) const noexcept {
        for (const Choice& row : rows_)
            if (row.command == command) return &row;
        return nullptr;
    }
    // The row a command-line word names: its value in decimal, its name or an
    // alias, ASCII letters in either case. Null when none does.
    const Choice* byName(std::wstring_view text) const {
        for (const Choice& row : rows_) {
            if (text == std::to_wstring(row.value) || SameName(text, row.name)) return &row;
            for (std::wstring_view alias : row.aliases)
                if (!alias.empty() && SameName(text, alias)) return &row;
        }
        return nullptr;
    }

private:
    static constexpr wchar_t Lower(wchar_t c) noexcept {
        return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    }
    static constexpr bool SameName(std::wstring_view a, std::wstring_view b) noexcept {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (Lower(a[i]) != Lower(b[i])) return false;
        return true;
    }

    std::span<const Choice> rows_;
};

}  // namespace qvl
