#pragma once
// The command line's lists of files: --files-from and --output-dir.

#include <cstddef>
#include <string>

#include "intake/filelist.h"

namespace qvl::cli {

// Appends the names of the list file `path` ("-": stdin): one a line, as
// bytes (UTF-8 on Windows), a trailing CR dropped, empty lines skipped.
// False, with errno set, when it cannot be read. A line longer than a path
// can be (kLongestName) is no name: reading stops there, so a list without
// line breaks costs no more than one name; false, with `longLine` its
// number (from 1), else 0.
bool ReadFileList(const std::wstring& path, FileList& into, std::size_t& longLine);

// Where --output-dir `folder` puts the icon of `source`: the source's last
// component named as beside it, in that folder.
std::wstring IconPathIn(const std::wstring& folder, const std::wstring& source);

}  // namespace qvl::cli
