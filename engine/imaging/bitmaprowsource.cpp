#include <cstring>

#include "engine/imaging/imaging.h"

namespace qvl {

HRESULT BitmapRowSource::copyNextRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) {
    if (count > bitmap_.height() - next_) return status::invalidArg;
    for (std::uint32_t i = 0; i < count; ++i, ++next_)
        std::memcpy(dst + i * stride, bitmap_.row(next_), bitmap_.stride());
    return status::ok;
}

}  // namespace qvl
