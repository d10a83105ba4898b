#pragma once
// Which dragged lists may be dropped: every path must end in an image
// extension we convert. Names only; nothing is opened.

#include <span>
#include <string_view>

#include "intake/filelist.h"

namespace qvl {

// True for an empty list or when every path's text after its last "."
// (A-Z folded to lower case) is one of the accepted extensions.
bool CanAcceptFiles(const FileList& files);

// Whether the one name `path` is one CanAcceptFiles takes.
bool IsAcceptedFile(const std::wstring& path);

// The accepted extensions, lower case without the dot, in the order a file
// chooser's filter lists them.
std::span<const std::wstring_view> AcceptedExtensions() noexcept;

}  // namespace qvl
