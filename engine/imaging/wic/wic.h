#pragma once
// What the factory of the Windows imaging layer takes from its stream.cpp.

#include <wincodec.h>

#include <memory>
#include <string>

#include "engine/imaging/imaging.h"
#include "engine/imaging/wic/com.h"

namespace qvl::wic {

// A COM stream that forwards to one of ours, so the component's encoder can
// write through any iStream (the file stream, or a test's wrapper of it).
Com<IStream> MakeComStream(std::shared_ptr<iStream> stream);

}  // namespace qvl::wic
