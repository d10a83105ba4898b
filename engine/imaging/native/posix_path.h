#pragma once
// Wide paths of the core as the bytes Linux names files with (UTF-8).

#include <string>

#include "foundation/textcodec.h"

namespace qvl::native {

inline std::string ToNativePath(const std::wstring& path) { return ToUtf8(path); }

}  // namespace qvl::native
