#pragma once
// WebP decoding over libwebp, written once for both imaging backends: the
// Linux factory and the Windows one (instead of any WebP codec the system's
// imaging component may have) open WebP files with it, so a WebP gives the
// same pixels on both platforms.

#include <cstdint>
#include <memory>
#include <span>

#include "engine/imaging/imaging.h"

namespace qvl {

// "RIFF", a size, "WEBP": how a WebP file begins.
bool IsWebp(std::span<const std::uint8_t> file) noexcept;

// As the Linux layer's openers (engine/imaging/native/codecs.h):
// componentNotFound when the bytes are not WebP, badHeader for a damaged
// header, imageSizeOutOfRange for a canvas over the frame budget; data cut
// short or corrupt fails copyNextRows with badImage. The frame is a still
// image (lossy or lossless, with or without alpha) or an animation's first
// frame composed on its canvas as a viewer shows it. `keepAlive` owns the
// bytes and is held by the frame for as long as it lives.
HRESULT OpenWebpFrame(std::span<const std::uint8_t> file, std::shared_ptr<const void> keepAlive,
                      std::shared_ptr<iBitmapSource>& frame);

}  // namespace qvl
