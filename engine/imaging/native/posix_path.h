#pragma once
// Wide paths of the core as the bytes Linux names files with (UTF-8).

#include <string>

#include "foundation/hresult.h"
#include "foundation/textcodec.h"

namespace qvl::native {

// noUnicodeTranslation for a path with a character UTF-8 cannot carry (a
// lone surrogate, which stands for a byte of a name that was not UTF-8).
inline HRESULT ToNativePath(const std::wstring& path, std::string& native) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(path[i]);
        if constexpr (sizeof(wchar_t) == 4) {
            if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return status::noUnicodeTranslation;
        }
        if (c == 0) return status::invalidName;
    }
    native = ToUtf8(path);
    return status::ok;
}

}  // namespace qvl::native
