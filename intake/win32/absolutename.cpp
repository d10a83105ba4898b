#include "intake/handover.h"

namespace qvl {
namespace {

bool Separator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// "C:\x" and UNC-style "\\server\share\x", "\\?\C:\x"; "C:x" (relative to
// drive C's current folder) and "\x" (to the current drive) are not.
bool IsAbsoluteName(std::wstring_view name) {
    if (name.size() >= 3 && name[1] == L':' && Separator(name[2]))
        return (name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z');
    return name.size() >= 2 && Separator(name[0]) && Separator(name[1]);
}

}  // namespace qvl
