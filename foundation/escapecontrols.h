#pragma once
// Names as the log, the status line and messages show them: a control
// character in a file name must not break a log line or drive a terminal.

#include <string>
#include <string_view>

namespace qvl {

// `text` as it is when it holds no control character (C0, DEL, C1: U+0000
// to U+001F and U+007F to U+009F). Otherwise each control character is
// written \t, \n, \r, or \xHH for the others (HH its code in upper-case hex),
// and a backslash is written \\ where it would otherwise read as the start
// of such an escape: before another backslash, a control character, or one
// of the letters t n r x. So a Windows path keeps its backslashes as they
// are, and an escaped name reads back to exactly one name.
std::wstring EscapeControls(std::wstring_view text);

}  // namespace qvl
