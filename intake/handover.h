#pragma once
// File lists that arrive as text: a window's command line, and the block a
// second start sends to the running window.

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

// The names CanAcceptFiles refuses, in list order.
FileList RefusedFiles(const FileList& files);

}  // namespace qvl
