#pragma once
// Pieces of the Windows imaging layer that the factory puts together.

#include <wincodec.h>

#include <memory>
#include <string>

#include "engine/imaging/imaging.h"
#include "engine/imaging/wic/com.h"

namespace qvl::wic {

std::shared_ptr<iFileStream> CreateFileStream();

// A COM stream that forwards to one of ours, so the component's encoder can
// write through any iStream (the file stream, or a test's wrapper of it).
Com<IStream> MakeComStream(std::shared_ptr<iStream> stream);

HRESULT ReplaceTarget(const std::wstring& source, const std::wstring& target);
HRESULT RemoveFile(const std::wstring& path);

}  // namespace qvl::wic
