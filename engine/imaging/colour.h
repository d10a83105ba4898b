#pragma once
// The colour step: a frame whose file names a colour profile other than
// sRGB is converted to sRGB (Little CMS), as every colour-managed viewer
// shows it. Portable, so both platforms give the same icon for one file.

#include <memory>

#include "engine/imaging/imaging.h"

namespace qvl {

// Sets `result` to a source yielding `source`'s rows converted from the
// colours `tags` describe to sRGB, as straight BGRA with alpha untouched,
// band by band as they are pulled; or to `source` itself when there is
// nothing to convert: no profile, one that is sRGB, one that is damaged,
// too large (kMaxIccProfileBytes) or of a colour space the frame does not
// hold. A CMYK frame with a CMYK profile is asked for its inks
// (iBitmapSource::requestInk) and converted from them. Call it before the
// first row is read; a frame's size may still be settled afterwards through
// the result (setMinimumSize is passed on). Fails only when memory runs out.
HRESULT ToSrgb(std::shared_ptr<iBitmapSource> source, const SourceTags& tags, std::shared_ptr<iBitmapSource>& result);

}  // namespace qvl
