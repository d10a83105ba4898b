#pragma once
// Names as the log, the status line and messages show them: a control
// character in a file name must not break a log line or drive a terminal.

#include <string>
#include <string_view>

namespace qvl {

// `text` as it is when it holds no control character (C0, DEL, C1: U+0000
// to U+001F and U+007F to U+009F) and no line or paragraph separator
// (U+2028, U+2029, where a window's list breaks a line). Otherwise each of
// those is written \t, \n, \r, \u2028, \u2029, or \xHH for the others (HH
// its code in upper-case hex), and a backslash is written \\ where it would
// otherwise read as the start of such an escape: before another backslash,
// one of those characters, or one of the letters t n r u x. So a Windows
// path keeps its backslashes as they are, and an escaped name reads back to
// exactly one name.
std::wstring EscapeControls(std::wstring_view text);

}  // namespace qvl
