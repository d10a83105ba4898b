#pragma once
// Conversion between straight and premultiplied BGRA, with the rounding
// every platform shares, so a lossless source gives the same icon pixels
// on Linux and on Windows.

#include <memory>

#include "engine/imaging/imaging.h"

namespace qvl {

std::shared_ptr<iFormatConverter> CreateBgraConverter();

}  // namespace qvl
