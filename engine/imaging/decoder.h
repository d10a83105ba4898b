#pragma once
// What the decoders of both imaging backends share: the frame's size,
// format, row counter, argument checks and sticky failure (neither the codec
// libraries nor the component can go on after a data error), and the
// decoder that hands out the first frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "engine/imaging/imaging.h"

namespace qvl {

// Frames yield straight BGRA (PixelFormat::Bgra32), top-down, with no colour
// left in fully transparent pixels; the resampler premultiplies at its own
// precision. A CMYK frame asked for its inks yields Cmyk32 instead.
// In this order: a failure met before is returned again; zero rows is ok;
// then bad arguments write nothing: null dst is pointer, stride < width * 4
// or rows past the end is invalidArg.
class DecodedFrame : public iBitmapSource {
public:
    HRESULT getSize(std::uint32_t& width, std::uint32_t& height) final {
        width = width_;
        height = height_;
        return status::ok;
    }
    HRESULT getPixelFormat(PixelFormat& format) final {
        format = format_;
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
    // Bgra32, or Cmyk32 once a frame that holds inks was asked for them.
    PixelFormat format_ = PixelFormat::Bgra32;
};

// A decoder that offers frame 0 only, and only once: its rows stream, so a
// second taker would find them gone.
class FirstFrameDecoder : public iBitmapDecoder {
public:
    HRESULT getFrame(std::uint32_t index, std::shared_ptr<iBitmapSource>& frame) final {
        if (index != 0) return status::frameMissing;
        if (taken_) return status::wrongState;
        const HRESULT hr = openFirstFrame(frame);
        if (Failed(hr)) return hr;
        taken_ = true;
        return status::ok;
    }

protected:
    // Sets `frame` to frame 0; asked again after a failure.
    virtual HRESULT openFirstFrame(std::shared_ptr<iBitmapSource>& frame) = 0;

private:
    bool taken_ = false;
};

// The decoder of a frame opened with it (opening is how a format is
// recognised), holding the tags read from the same bytes.
class OpenedFrameDecoder final : public FirstFrameDecoder {
public:
    OpenedFrameDecoder(std::shared_ptr<iBitmapSource> frame, SourceTags tags)
        : frame_(std::move(frame)), tags_(std::move(tags)) {}

    HRESULT getSourceTags(SourceTags& tags) override {
        tags = tags_;
        return status::ok;
    }

private:
    HRESULT openFirstFrame(std::shared_ptr<iBitmapSource>& frame) override {
        frame = std::move(frame_);
        return status::ok;
    }

    std::shared_ptr<iBitmapSource> frame_;
    SourceTags tags_;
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

}  // namespace qvl
