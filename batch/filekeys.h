#pragma once
// What a file name points to, for telling two spellings of one file ("cat.ico",
// "./cat.ico", "$PWD/cat.ico", "sub/../cat.ico", a link to the folder) from two
// files. A name is its folder's identity where the folder exists (Linux: its
// device and inode; Windows: its volume and file index), else the nearest
// folder above it that exists and the rest of the path, absolute and
// lexically normal; then its last component.

#include <optional>
#include <string>
#include <string_view>

namespace qvl {

class FileKeys {
public:
    // One key for every spelling of the file `path` names, or would name.
    // Consecutive names in one folder ask the system about it once.
    std::wstring of(const std::wstring& path);

private:
    static std::wstring folderKeyOf(const std::wstring& folder);

    std::wstring folder_;  // the last folder as typed, and its key
    std::wstring folderKey_;
    bool cached_ = false;
};

// The platform's part.
namespace filekeys {

// Whether `c` ends a folder's part of a path: "/", and on Windows "\" and
// the ":" of a drive.
bool IsPathSeparator(wchar_t c);

// Where the last component of `path` starts.
inline std::size_t NameStart(std::wstring_view path) {
    std::size_t start = path.size();
    while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
    return start;
}

// The identity of the folder `folder` names ("" the current one), if it is
// one that exists: the same for every spelling of one folder, and never the
// start of a path ("*" and numbers).
std::optional<std::wstring> FolderIdentity(const std::wstring& folder);

// `folder` ("" the current one) absolute or, where the system cannot say,
// relative, lexically normal ("." and empty components gone, ".." taking
// the one before it), components joined by "/", none at the end; on
// Windows with case folded as its file systems fold it.
std::wstring NormalFolder(const std::wstring& folder);

// A last component as the file system compares it.
std::wstring NormalName(const std::wstring& name);

}  // namespace filekeys
}  // namespace qvl
