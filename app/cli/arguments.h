#pragma once
// What the command line needs of the platform's file names: the files an
// argument names, the separators of a path, folders, and opening a file list.

#include <cstdio>
#include <string>
#include <string_view>

#include "batch/filekeys.h"
#include "intake/filelist.h"

namespace qvl::cli {

// Appends the files a FILE argument names. Where the shell expands
// wildcards (Linux) that is the argument itself. On Windows, whose shells
// pass "*.png" on as it is, an argument with * or ? in its last component
// names the files there that match, sorted by name, hidden and system files
// left out. False when a pattern matches nothing.
bool ExpandFileArgument(const std::wstring& argument, FileList& into);

// Where a path's last component starts, by the platform's separators.
using filekeys::IsPathSeparator;
using filekeys::NameStart;

// Whether `path` names a folder that exists.
bool IsFolder(const std::wstring& path);

// The longest name a path can be: PATH_MAX (4096) bytes on Linux, 32767
// UTF-16 units on Windows; `bytes` bounds what such a name takes as UTF-8,
// `text` says it in a message.
struct PathLimit {
    std::size_t bytes;
    const char* text;
};
extern const PathLimit kLongestName;

// Whether the UTF-8 name `name` is no longer than that.
bool FitsAPath(std::string_view name);

// `path` opened for reading bytes, or null with errno set; "-" is stdin.
std::FILE* OpenForReading(const std::wstring& path);

// A new file for reading and writing that nobody else can open and that the
// system removes however the program ends, in the temporary folder; null
// with errno set when there is none.
std::FILE* OpenScratchFile();

}  // namespace qvl::cli
