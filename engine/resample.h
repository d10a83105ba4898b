#pragma once
// Our resampler, shared by both platforms: the four scaling modes, applied
// separably at float precision. It takes straight BGRA, premultiplies it as
// floats and gives straight BGRA back, rounded once, so pixels of low alpha
// keep their colour, and opaque ones come out as they always did. It takes
// the source row by row, so a large source never has to be held whole, and
// makes any number of target sizes in one pass over it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/imaging/bitmap.h"
#include "foundation/hresult.h"

namespace qvl {

// The values are the platform's WICBitmapInterpolationMode.
enum class ScaleMode : std::int32_t { NearestNeighbor = 0, Bilinear = 1, Bicubic = 2, Fant = 3 };

struct ScaleSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class Resampler {
public:
    // invalidArg for a zero source or target size or a mode outside 0..3;
    // outOfMemory when the working buffers cannot be had.
    static HRESULT create(std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                          std::span<const ScaleSize> targets, std::int32_t mode,
                          std::unique_ptr<Resampler>& out);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Feeds the next `count` source rows (straight BGRA, top-down,
    // `stride` bytes apart). wrongState once all rows have been given.
    HRESULT pushRows(const std::uint8_t* rows, std::uint32_t count, std::size_t stride);

    // After every source row: one straight BGRA bitmap (Bgra32) per target,
    // fully transparent pixels all zeros, in the order of `targets`.
    // wrongState if rows are missing.
    HRESULT finish(std::vector<Bitmap>& results);

private:
    struct Impl;
    explicit Resampler(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvl
