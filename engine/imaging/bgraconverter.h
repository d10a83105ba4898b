#pragma once
// The pixel-format converter both backends hand out: between straight and
// premultiplied BGRA, with the rounding every platform shares (pixels.h).

#include <memory>

#include "engine/imaging/imaging.h"

namespace qvl {

std::shared_ptr<iFormatConverter> CreateBgraConverter();

}  // namespace qvl
