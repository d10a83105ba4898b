#pragma once
// Turning a frame upright as its orientation tag says, before it is scaled,
// the same on both platforms.

#include <memory>

#include "engine/imaging/imaging.h"
#include "engine/imaging/sourcetags.h"

namespace qvl {

// A source that yields `source` (4 bytes a pixel) as it is shown: mirrored
// and/or rotated as `orientation` says, width and height swapped for 5 to 8.
// `source` itself for Orientation::Normal. Only a mirror streams; the other
// turns hold the frame once, as decoded, on the first read.
std::shared_ptr<iBitmapSource> Upright(std::shared_ptr<iBitmapSource> source, Orientation orientation);

}  // namespace qvl
