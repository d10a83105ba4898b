// GIF decoding over giflib: the first image only, placed on its logical
// screen over transparent black. Rows of a sequential image stream as they
// are asked for; an interlaced one is decoded whole (one byte a pixel) at
// the first request, since its rows arrive out of order.

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "engine/imaging/native/codecs.h"

namespace qvl::native {
namespace {

constexpr std::size_t kStampSize = 6;

struct GifInput {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

// giflib treats a short count as the end of the file.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    if (length <= 0) return 0;
    const std::size_t take = std::min(static_cast<std::size_t>(length), in->size - in->pos);
    std::memcpy(out, in->data + in->pos, take);
    in->pos += take;
    return static_cast<int>(take);
}

bool IsGif(ByteSpan file) noexcept {
    return file.size() >= kStampSize &&
           (std::memcmp(file.data(), "GIF87a", kStampSize) == 0 || std::memcmp(file.data(), "GIF89a", kStampSize) == 0);
}

class GifFrame final : public DecodedFrame {
public:
    GifFrame(ByteSpan file, std::shared_ptr<const void> keepAlive) : keepAlive_(std::move(keepAlive)) {
        input_.data = file.data();
        input_.size = file.size();
    }
    ~GifFrame() override {
        int error = 0;
        if (gif_ != nullptr) DGifCloseFile(gif_, &error);
    }
    GifFrame(const GifFrame&) = delete;
    GifFrame& operator=(const GifFrame&) = delete;

    HRESULT open() {
        int error = 0;
        gif_ = DGifOpen(&input_, ReadFromMemory, &error);
        if (gif_ == nullptr) return failure(error, status::badHeader);

        // Walk to the first image; only the graphic control block just
        // before it applies to it.
        int transparent = NO_TRANSPARENT_COLOR;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return failure(gif_->Error, status::badHeader);
            if (type == IMAGE_DESC_RECORD_TYPE) break;
            if (type == TERMINATE_RECORD_TYPE) return status::frameMissing;  // no image at all
            if (type != EXTENSION_RECORD_TYPE) return status::badHeader;
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return failure(gif_->Error, status::badHeader);
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
                GraphicsControlBlock control{};
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    transparent = control.TransparentColor;
            }
            while (block != nullptr)
                if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return failure(gif_->Error, status::badHeader);
        }
        if (DGifGetImageDesc(gif_) == GIF_ERROR) return failure(gif_->Error, status::badHeader);

        const GifImageDesc& image = gif_->Image;
        if (image.Left < 0 || image.Top < 0 || image.Width < 0 || image.Height < 0) return status::badHeader;
        HRESULT hr = CheckFrameSize(static_cast<std::uint64_t>(image.Width), static_cast<std::uint64_t>(image.Height));
        if (Failed(hr)) return hr;
        left_ = static_cast<std::uint32_t>(image.Left);
        top_ = static_cast<std::uint32_t>(image.Top);
        imageWidth_ = static_cast<std::uint32_t>(image.Width);
        imageHeight_ = static_cast<std::uint32_t>(image.Height);
        interlaced_ = image.Interlace;

        // The logical screen, unless it is empty or does not hold the image:
        // then the image's own extent, so nothing of it is cut off.
        const std::uint64_t right = std::uint64_t{left_} + imageWidth_;
        const std::uint64_t bottom = std::uint64_t{top_} + imageHeight_;
        std::uint64_t width = gif_->SWidth > 0 ? static_cast<std::uint64_t>(gif_->SWidth) : 0;
        std::uint64_t height = gif_->SHeight > 0 ? static_cast<std::uint64_t>(gif_->SHeight) : 0;
        if (width == 0 || height == 0 || width < right || height < bottom) {
            width = right;
            height = bottom;
        }
        hr = CheckFrameSize(width, height);
        if (Failed(hr)) return hr;
        width_ = static_cast<std::uint32_t>(width);
        height_ = static_cast<std::uint32_t>(height);

        const ColorMapObject* map = image.ColorMap != nullptr ? image.ColorMap : gif_->SColorMap;
        if (map == nullptr || map->Colors == nullptr) return status::badHeader;
        // Indices past the map, and the transparent one, stay (0,0,0,0).
        const int colours = std::min(map->ColorCount, 256);
        for (int i = 0; i < colours; ++i) {
            const GifColorType& c = map->Colors[i];
            palette_[static_cast<std::size_t>(i)] = {c.Blue, c.Green, c.Red, 255};
        }
        if (transparent >= 0 && transparent < 256) palette_[static_cast<std::size_t>(transparent)] = {0, 0, 0, 0};

        try {
            line_.resize(interlaced_ ? 0 : imageWidth_);
        } catch (const std::bad_alloc&) {
            return status::outOfMemory;
        }
        return status::ok;
    }

private:
    // A failure sticks: giflib's state after an error is of no further use.
    HRESULT readRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        if (interlaced_ && !decoded_ && nextRow_ + count > top_) {
            const HRESULT hr = decodeInterlaced();
            if (Failed(hr)) return hr;
            decoded_ = true;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t y = nextRow_ + i;
            std::uint8_t* row = dst + std::size_t{i} * stride;
            std::memset(row, 0, std::size_t{width_} * 4u);
            if (y < top_ || y - top_ >= imageHeight_) continue;
            const GifPixelType* indices = nullptr;
            if (interlaced_) {
                indices = indices_.data() + std::size_t{y - top_} * imageWidth_;
            } else {
                if (DGifGetLine(gif_, line_.data(), static_cast<int>(imageWidth_)) == GIF_ERROR)
                    return failure(gif_->Error, status::badImage);
                indices = line_.data();
            }
            std::uint8_t* p = row + std::size_t{left_} * 4u;
            for (std::uint32_t x = 0; x < imageWidth_; ++x, p += 4) std::memcpy(p, palette_[indices[x]].data(), 4);
        }
        if (interlaced_ && nextRow_ + count >= top_ + imageHeight_) std::vector<GifPixelType>().swap(indices_);
        return status::ok;
    }

    static HRESULT failure(int gifError, HRESULT damaged) noexcept {
        return gifError == D_GIF_ERR_NOT_ENOUGH_MEM ? status::outOfMemory : damaged;
    }

    // Interlaced rows come as every 8th from 0, every 8th from 4, every 4th
    // from 2, then every 2nd from 1.
    HRESULT decodeInterlaced() {
        try {
            indices_.resize(std::size_t{imageWidth_} * imageHeight_);
        } catch (const std::bad_alloc&) {
            return status::outOfMemory;
        }
        static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
        static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
        for (std::size_t pass = 0; pass < 4; ++pass)
            for (std::uint32_t y = kStart[pass]; y < imageHeight_; y += kStep[pass])
                if (DGifGetLine(gif_, indices_.data() + std::size_t{y} * imageWidth_,
                                static_cast<int>(imageWidth_)) == GIF_ERROR)
                    return failure(gif_->Error, status::badImage);
        return status::ok;
    }

    GifInput input_;
    std::shared_ptr<const void> keepAlive_;
    GifFileType* gif_ = nullptr;
    std::uint32_t left_ = 0;  // the image on the canvas, which is width_ x height_
    std::uint32_t top_ = 0;
    std::uint32_t imageWidth_ = 0;
    std::uint32_t imageHeight_ = 0;
    bool interlaced_ = false;
    bool decoded_ = false;
    std::array<std::array<std::uint8_t, 4>, 256> palette_{};  // straight B, G, R, A; the transparent entry all zeros
    std::vector<GifPixelType> line_;
    std::vector<GifPixelType> indices_;  // the whole interlaced image
};

}  // namespace

HRESULT OpenGifFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame) {
    if (!IsGif(file)) return status::componentNotFound;
    return OpenFrame<GifFrame>(frame, file, std::move(keepAlive));
}

}  // namespace qvl::native
