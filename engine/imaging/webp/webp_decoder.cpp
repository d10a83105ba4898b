// WebP over libwebp. The picture is decoded whole at the first row request
// (libwebp gives no cheaper way to pull rows from bytes already in memory).
// An animation's first frame is drawn into its rectangle of a transparent
// canvas, as libwebpdemux's animation decoder and viewers show it (the
// background colour is a hint they ignore; a first frame has nothing to
// blend with or dispose of); decoding it ourselves keeps one canvas in
// memory where that decoder keeps two.

#include "engine/imaging/webp/webp_decoder.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <new>
#include <vector>

#include "engine/imaging/decoder.h"
#include "engine/imaging/pixels.h"

namespace qvl {
namespace {

// libwebp says what went wrong, not where: `damaged` is the caller's
// status for a bitstream error or bytes cut short.
HRESULT FromVp8Status(VP8StatusCode code, HRESULT damaged) noexcept {
    switch (code) {
    case VP8_STATUS_OK: return status::ok;
    case VP8_STATUS_OUT_OF_MEMORY: return status::outOfMemory;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return status::unsupportedPixelFormat;
    case VP8_STATUS_INVALID_PARAM: return status::unexpected;
    default: return damaged;
    }
}

class WebpFrame final : public DecodedFrame {
public:
    WebpFrame(std::span<const std::uint8_t> file, std::shared_ptr<const void> keepAlive)
        : file_(file), keepAlive_(std::move(keepAlive)) {}

    HRESULT open() {
        WebPBitstreamFeatures features{};
        HRESULT hr = FromVp8Status(WebPGetFeatures(file_.data(), file_.size(), &features), status::badHeader);
        if (Failed(hr)) return hr;
        // An animation's size is its canvas's: checked here, before it is
        // allocated.
        if (features.width <= 0 || features.height <= 0) return status::badHeader;
        hr = CheckFrameSize(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height));
        if (Failed(hr)) return hr;
        width_ = static_cast<std::uint32_t>(features.width);
        height_ = static_cast<std::uint32_t>(features.height);
        animated_ = features.has_animation != 0;
        return status::ok;
    }

private:
    HRESULT readRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        if (pixels_ == nullptr) {
            const HRESULT hr = animated_ ? composeFirstFrame() : decodeInto(file_.data(), file_.size(), 0, 0);
            if (Failed(hr)) {
                release();
                return hr;
            }
        }
        const std::size_t rowBytes = std::size_t{width_} * 4u;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t* row = dst + std::size_t{i} * stride;
            std::memcpy(row, pixels_ + std::size_t{nextRow_ + i} * rowBytes, rowBytes);
            ClearTransparent(row, width_);
        }
        if (nextRow_ + count == height_) release();
        return status::ok;
    }

    HRESULT composeFirstFrame() {
        const WebPData data{file_.data(), file_.size()};
        // The whole file is demuxed first: one cut short or with a damaged
        // chunk fails here, and every frame lies inside the canvas after it.
        WebPDemuxer* demux = WebPDemux(&data);
        if (demux == nullptr) return status::badImage;
        WebPIterator frame{};
        HRESULT hr = status::badImage;
        if (WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH) == width_ && WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT) == height_ &&
            WebPDemuxGetFrame(demux, 1, &frame)) {
            hr = decodeInto(frame.fragment.bytes, frame.fragment.size, static_cast<std::uint32_t>(frame.x_offset),
                            static_cast<std::uint32_t>(frame.y_offset));
            WebPDemuxReleaseIterator(&frame);
        }
        WebPDemuxDelete(demux);
        return hr;
    }

    // Decodes a picture (a file, or a frame's chunks) into the canvas of
    // width_ x height_, transparent around it, its top-left corner at x, y.
    HRESULT decodeInto(const std::uint8_t* data, std::size_t size, std::uint32_t x, std::uint32_t y) {
        try {
            canvas_.resize(std::size_t{width_} * height_ * 4u);
        } catch (const std::bad_alloc&) {
            return status::outOfMemory;
        }
        const std::size_t stride = std::size_t{width_} * 4u;
        const std::size_t start = std::size_t{y} * stride + std::size_t{x} * 4u;
        if (start >= canvas_.size()) return status::badImage;
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return status::unexpected;
        config.output.colorspace = MODE_BGRA;  // straight alpha
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = canvas_.data() + start;
        config.output.u.RGBA.stride = static_cast<int>(stride);
        // libwebp checks that the picture fits in what is left of the canvas.
        config.output.u.RGBA.size = canvas_.size() - start;
        const VP8StatusCode code = WebPDecode(data, size, &config);
        WebPFreeDecBuffer(&config.output);
        const HRESULT hr = FromVp8Status(code, status::badImage);
        if (Failed(hr)) return hr;
        pixels_ = canvas_.data();
        return status::ok;
    }

    // Frees the decoded pixels once every row is given or decoding failed.
    void release() noexcept {
        pixels_ = nullptr;
        std::vector<std::uint8_t>().swap(canvas_);
    }

    std::span<const std::uint8_t> file_;
    std::shared_ptr<const void> keepAlive_;
    bool animated_ = false;
    const std::uint8_t* pixels_ = nullptr;  // canvas_'s data once decoded
    std::vector<std::uint8_t> canvas_;      // BGRA rows, width_ * 4 bytes apart
};

}  // namespace

bool IsWebp(std::span<const std::uint8_t> file) noexcept {
    return file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 && std::memcmp(file.data() + 8, "WEBP", 4) == 0;
}

HRESULT OpenWebpFrame(std::span<const std::uint8_t> file, std::shared_ptr<const void> keepAlive,
                      std::shared_ptr<iBitmapSource>& frame) {
    if (!IsWebp(file)) return status::componentNotFound;
    return OpenFrame<WebpFrame>(frame, file, std::move(keepAlive));
}

}  // namespace qvl
