#pragma once
// The decoders of the Linux imaging layer. Each works on the file's bytes in
// memory; its frame is a DecodedFrame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/imaging/decoder.h"

namespace qvl::native {

using ByteSpan = std::span<const std::uint8_t>;

// Each opener returns componentNotFound when the bytes are not its format,
// badHeader for a damaged header, unsupportedPixelFormat for a variant it
// does not decode; on success `frame` yields the first frame. `keepAlive`
// owns the bytes and is held by the frame for as long as it lives.
// Data errors found while rows are read (truncation, corrupt streams) fail
// copyNextRows with badImage (or the codec's closest status), never a
// silently blank image.
using FrameOpener = HRESULT (*)(ByteSpan file, std::shared_ptr<const void> keepAlive,
                                std::shared_ptr<iBitmapSource>& frame);

HRESULT OpenPngFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame);
// The same, with every row decoded by libpng's own loop: what the direct path
// is held to, pixel for pixel, by the tests and the bench.
HRESULT OpenPngFrameThroughLibpng(ByteSpan file, std::shared_ptr<const void> keepAlive,
                                  std::shared_ptr<iBitmapSource>& frame);
HRESULT OpenGifFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame);
HRESULT OpenJpegFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame);
HRESULT OpenTiffFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame);
HRESULT OpenBmpFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame);
HRESULT OpenDdsFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame);

// The PNG encoder: one frame, 8-bit RGBA (colour type 6), straight alpha.
std::shared_ptr<iBitmapEncoder> CreatePngEncoder();

// `bitmap` (Pbgra32 or Bgra32, rows packed) as one PNG datastream into
// `stream`, deflated at zlib's `level` (0-9) with libpng's choice of filters
// and strategy; kZlibDefault: libpng's own level, the encoder's.
inline constexpr int kZlibDefault = -1;
HRESULT EncodePngEntry(iStream& stream, const Bitmap& bitmap, int level);

}  // namespace qvl::native
