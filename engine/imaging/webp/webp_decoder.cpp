// WebP over libwebp. A still image is decoded whole at the first row request
// (libwebp gives no cheaper way to pull rows from bytes already in memory);
// an animation's first frame is composed by libwebpdemux's animation decoder
// on a transparent canvas (the background colour is a hint viewers ignore),
// and its rows are copied from that canvas.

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
    ~WebpFrame() override { release(); }
    WebpFrame(const WebpFrame&) = delete;
    WebpFrame& operator=(const WebpFrame&) = delete;

    HRESULT open() {
        WebPBitstreamFeatures features{};
        HRESULT hr = FromVp8Status(WebPGetFeatures(file_.data(), file_.size(), &features), status::badHeader);
        if (Failed(hr)) return hr;
        // An animation's size is its canvas's: checked here, before its
        // decoder allocates the canvas (twice over).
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
            const HRESULT hr = animated_ ? composeFirstFrame() : decodeStill();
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

    HRESULT decodeStill() {
        try {
            still_.resize(std::size_t{width_} * height_ * 4u);
        } catch (const std::bad_alloc&) {
            return status::outOfMemory;
        }
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return status::unexpected;
        config.output.colorspace = MODE_BGRA;  // straight alpha
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = still_.data();
        config.output.u.RGBA.stride = static_cast<int>(std::size_t{width_} * 4u);
        config.output.u.RGBA.size = still_.size();
        const VP8StatusCode code = WebPDecode(file_.data(), file_.size(), &config);
        WebPFreeDecBuffer(&config.output);
        const HRESULT hr = FromVp8Status(code, status::badImage);
        if (Failed(hr)) return hr;
        pixels_ = still_.data();
        return status::ok;
    }

    HRESULT composeFirstFrame() {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) return status::unexpected;
        options.color_mode = MODE_BGRA;
        options.use_threads = 0;
        const WebPData data{file_.data(), file_.size()};
        // It demuxes the whole file first: one cut short or with a damaged
        // chunk fails here. libwebp does not tell that from running out of
        // memory, which the canvas size already checked makes the rarer.
        anim_ = WebPAnimDecoderNew(&data, &options);
        if (anim_ == nullptr) return status::badImage;
        WebPAnimInfo info{};
        if (!WebPAnimDecoderGetInfo(anim_, &info) || info.canvas_width != width_ || info.canvas_height != height_ ||
            info.frame_count == 0)
            return status::badImage;
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(anim_, &canvas, &timestamp) || canvas == nullptr) return status::badImage;
        pixels_ = canvas;
        return status::ok;
    }

    // Frees the decoded pixels once every row is given or decoding failed.
    void release() noexcept {
        pixels_ = nullptr;
        std::vector<std::uint8_t>().swap(still_);
        if (anim_ != nullptr) WebPAnimDecoderDelete(anim_);
        anim_ = nullptr;
    }

    std::span<const std::uint8_t> file_;
    std::shared_ptr<const void> keepAlive_;
    bool animated_ = false;
    const std::uint8_t* pixels_ = nullptr;  // BGRA rows, width_ * 4 bytes apart: still_'s or the canvas
    std::vector<std::uint8_t> still_;
    WebPAnimDecoder* anim_ = nullptr;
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
