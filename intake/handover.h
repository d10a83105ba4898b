#pragma once
// File lists that arrive as text: a window's command line, and the block a
// second start sends to the running window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/filelist.h"

namespace qvl {

// The arguments after the program's name as a list of files: every one is
// a name, except the first "--", which only ends the options.
FileList FilesFromArguments(const std::vector<std::wstring>& arguments);

// One block: each path followed by a NUL.
std::wstring JoinFileList(const FileList& files);
// The list in such a block; nothing when it does not end in a NUL or holds
// an empty path.
std::optional<FileList> SplitFileList(std::wstring_view block);

// The most a hand-over may carry, in the bytes it travels as (UTF-8 on the
// Qt socket, UTF-16 in WM_COPYDATA). Four times Linux's default room for a
// whole command line (2 MiB), so a list a command line carries still fits
// once its names are made absolute; Windows' command line is 32767 UTF-16
// units. What the running window holds for one message stays small.
inline constexpr std::size_t kMaxHandOverBytes = std::size_t{8} << 20;

// The running window's answer to every hand-over: the value WM_COPYDATA
// returns on Windows, the number on the Qt socket's reply line. Anything but
// kTaken means the list was not taken and the second start says why.
enum class HandOverAnswer : std::int32_t {
    kTaken = 1,
    kTooLarge = 2,      // more than kMaxHandOverBytes
    kMalformed = 3,     // no final NUL, an empty name, not a request of ours
    kRelativeName = 4,  // the window's own folder is not the sender's
    kEmpty = 5,         // a list without names
    kBusy = 6,          // too many other starts talking to it at once
    kNotQueued = 7,     // the window could not queue it (out of memory)
};

// Whether `name` names the same file from any current folder, by the
// platform's rule (intake/posix/, intake/win32/).
bool IsAbsoluteName(std::wstring_view name);

// The list in a block as WM_COPYDATA carries it (at most kMaxHandOverBytes
// of wchar_t): kTaken and the names in `files`, or why it is refused (then
// `files` is left empty).
HandOverAnswer ReadHandedOverBlock(std::wstring_view block, FileList& files);
// The checks every handed-over list passes, once split: at least one name,
// none empty, each absolute.
HandOverAnswer CheckHandedOverList(const FileList& files);
// Why a list was refused, in plain words ("the list holds a relative name").
std::wstring HandOverRefusalText(HandOverAnswer answer);

// The names CanAcceptFiles refuses, in list order.
FileList RefusedFiles(const FileList& files);

}  // namespace qvl
