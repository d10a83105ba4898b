#pragma once
// The in-memory image that travels between decoding, scaling and encoding.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/hresult.h"

namespace qvl {

// Largest frame any decoder will produce: 1 GiB of 32-bit pixels. A header
// that claims more is refused before anything is allocated for it.
constexpr std::uint64_t kMaxFramePixels = std::uint64_t{1} << 28;

// badHeader for an empty image, imageSizeOutOfRange above the budget.
constexpr HRESULT CheckFrameSize(std::uint64_t width, std::uint64_t height) noexcept {
    if (width == 0 || height == 0) return status::badHeader;
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || width * height > kMaxFramePixels)
        return status::imageSizeOutOfRange;
    return status::ok;
}

// The 32-bit layouts the pipeline knows. Bytes in memory: B, G, R, A.
enum class PixelFormat : std::uint8_t {
    Unknown = 0,
    Bgra32 = 1,   // straight alpha (GUID_WICPixelFormat32bppBGRA)
    Pbgra32 = 2,  // premultiplied alpha (GUID_WICPixelFormat32bppPBGRA)
    // Printing inks, bytes C, M, Y, K, 0 for no ink (GUID_WICPixelFormat32bppCMYK):
    // only from a frame asked for them (iBitmapSource::requestInk), for the
    // colour step to convert; nothing else takes it.
    Cmyk32 = 3,
};

// Owns its pixels: 4 bytes a pixel, rows top-down with no padding.
class Bitmap {
public:
    Bitmap() = default;
    // Throws std::bad_alloc when the pixels cannot be had.
    Bitmap(std::uint32_t width, std::uint32_t height, PixelFormat format)
        : width_(width), height_(height), format_(format),
          pixels_(static_cast<std::size_t>(width) * height * 4u) {}

    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    PixelFormat format() const noexcept { return format_; }
    std::size_t stride() const noexcept { return static_cast<std::size_t>(width_) * 4u; }
    std::uint8_t* data() noexcept { return pixels_.data(); }
    const std::uint8_t* data() const noexcept { return pixels_.data(); }
    std::uint8_t* row(std::uint32_t y) noexcept { return pixels_.data() + y * stride(); }
    const std::uint8_t* row(std::uint32_t y) const noexcept { return pixels_.data() + y * stride(); }
    std::size_t byteSize() const noexcept { return pixels_.size(); }

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    PixelFormat format_ = PixelFormat::Unknown;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace qvl
