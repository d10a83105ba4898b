#pragma once
// The "エラー" box for texts that name files: a fixed-size dialog whose
// read-only text wraps (long names too) and scrolls, so it fits any screen
// whatever the names; a message box grows with its longest line.

#include <windows.h>

#include <string>

namespace qvl {

namespace resource {
constexpr int kErrorBox = 134;
constexpr int kErrorBoxIcon = 1010;
constexpr int kErrorBoxText = 1011;
}  // namespace resource

// Shows `text` (lines split by "\n") modally over `owner` (may be null) and
// returns once the box is closed.
void ShowFilesErrorBox(HWND owner, const std::wstring& text);

}  // namespace qvl
