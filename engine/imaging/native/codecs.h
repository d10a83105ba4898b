#pragma once
// The decoders of the Linux imaging layer. Each works on the file's bytes in
// memory and yields premultiplied BGRA rows (PixelFormat::Pbgra32), top-down.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "engine/imaging/imaging.h"

namespace qvl::native {

using ByteSpan = std::span<const std::uint8_t>;

// Largest frame any decoder will produce: 1 GiB of 32-bit pixels. A header
// that claims more is refused before anything is allocated for it.
constexpr std::uint64_t kMaxFramePixels = std::uint64_t{1} << 28;

// badHeader for an empty image, imageSizeOutOfRange above the budget.
inline HRESULT CheckFrameSize(std::uint64_t width, std::uint64_t height) noexcept {
    if (width == 0 || height == 0) return status::badHeader;
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || width * height > kMaxFramePixels)
        return status::imageSizeOutOfRange;
    return status::ok;
}

// What every decoder's frame shares: the size, the format, the row counter,
// and a failure that sticks, since the codec libraries cannot go on after a
// data error.
// Bad arguments write nothing: null dst is pointer; stride < width * 4 or rows past the end, invalidArg.
class DecodedFrame : public iBitmapSource {
public:
    HRESULT getSize(std::uint32_t& width, std::uint32_t& height) final {
        width = width_;
        height = height_;
        return status::ok;
    }
    HRESULT getPixelFormat(PixelFormat& format) final {
        format = PixelFormat::Pbgra32;
        return status::ok;
    }
    HRESULT copyNextRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) final {
        if (Failed(failure_)) return failure_;
        if (count == 0) return status::ok;
        if (dst == nullptr) return status::pointer;
        if (stride < std::size_t{width_} * 4u || count > height_ - nextRow_) return status::invalidArg;
        const HRESULT hr = readRows(count, dst, stride);
        if (Failed(hr)) return failure_ = hr;
        nextRow_ += count;
        return hr;
    }

protected:
    // Writes rows nextRow_ to nextRow_ + count - 1, arguments already checked.
    // A failure returned here is returned again by every later call.
    virtual HRESULT readRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) = 0;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t nextRow_ = 0;
    HRESULT failure_ = status::ok;
};

// Makes a Frame from `args` and calls its open(); running out of memory,
// there or in open(), is outOfMemory. `frame` is set only on success.
template <class Frame, class... Args>
HRESULT OpenFrame(std::shared_ptr<iBitmapSource>& frame, Args&&... args) {
    try {
        auto opened = std::make_shared<Frame>(std::forward<Args>(args)...);
        const HRESULT hr = opened->open();
        if (Failed(hr)) return hr;
        frame = std::move(opened);
        return status::ok;
    } catch (const std::bad_alloc&) {
        return status::outOfMemory;
    }
}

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
HRESULT OpenGifFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame);
HRESULT OpenJpegFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame);
HRESULT OpenTiffFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame);
HRESULT OpenBmpFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame);
HRESULT OpenDdsFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame);

// libpng-backed encoder: one frame, 8-bit RGBA (colour type 6), straight alpha.
std::shared_ptr<iBitmapEncoder> CreatePngEncoder();

}  // namespace qvl::native
