#pragma once
// File names that hold control characters, beside some that hold none, and
// how the log, the status line and messages show each one.

#include <array>
#include <ostream>

namespace qvl::test {

struct ShownName {
    const char* label;  // also the test's name
    const char* name;   // UTF-8, relative to the current folder
    const char* shown;  // UTF-8
};

inline constexpr std::array<ShownName, 12> kShownNames{{
    {"newline", "new\nline.png", "new\\nline.png"},
    {"terminal_title", "\x1B]0;pwned\x07x.png", "\\x1B]0;pwned\\x07x.png"},
    {"tab", "tab\there.png", "tab\\there.png"},
    {"DEL", "del\x7F.png", "del\\x7F.png"},
    {"C1_CSI", "csi\xC2\x9B" "2J.png", "csi\\x9B2J.png"},
    {"carriage_return", "over\rwrite.png", "over\\rwrite.png"},
    // Not control characters, but a window's list breaks its line there.
    {"line_separator", "line\xE2\x80\xA8sep.png", "line\\u2028sep.png"},
    {"paragraph_separator", "para\xE2\x80\xA9sep.png", "para\\u2029sep.png"},
    {"Japanese", "写真.png", "写真.png"},
    {"Windows_path", "sub\\new\\x.png", "sub\\new\\x.png"},
    // Only where a name is escaped does a backslash that would read as an
    // escape get doubled.
    {"backslash_before_escape_letters", "sub\\new\\x\t.png", "sub\\\\new\\\\x\\t.png"},
    {"backslash_before_a_control", "end\\\n.png", "end\\\\\\n.png"},
}};

inline void PrintTo(const ShownName& name, std::ostream* os) { *os << name.label; }

}  // namespace qvl::test
