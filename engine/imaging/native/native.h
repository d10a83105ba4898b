#pragma once
// Pieces of the Linux imaging layer that the factory puts together.

#include <memory>
#include <string>

#include "engine/imaging/imaging.h"

namespace qvl::native {

std::shared_ptr<iFileStream> CreateFileStream();
HRESULT ReplaceFile(const std::wstring& source, const std::wstring& target);
HRESULT DeleteFile(const std::wstring& path);

// The largest file read whole into memory for decoding.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;

}  // namespace qvl::native
