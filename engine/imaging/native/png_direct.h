#pragma once
// The common PNGs, decoded without libpng's row loop: the image data is
// inflated whole by libdeflate and unfiltered and converted here, a row at
// a time as rows are asked for. libpng still reads the header and decodes
// everything else; see png_decoder.cpp for when this path is taken.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qvl::native {

// What the header says, as libpng read it.
struct PngLayout {
    std::uint32_t width = 0, height = 0;
    int colourType = 0;  // 0 grey, 2 RGB, 4 grey + alpha, 6 RGBA
    int bitDepth = 0;    // 8 or 16
};

// Whether the direct path decodes this layout (the caller has also made sure
// there is no tRNS and no interlacing), and the bytes it would hold: the
// filtered image, a filter byte a row.
bool PngDirectDecodes(const PngLayout& layout) noexcept;
std::uint64_t PngDirectBytes(const PngLayout& layout) noexcept;

class PngDirect {
public:
    // Inflates the consecutive IDAT chunks from the first one on. False,
    // with nothing kept, at anything unexpected: a chunk cut short or with a
    // wrong CRC, a zlib header other than deflate with a 32 KiB window, a
    // stream that is damaged or gives other than exactly the image's bytes,
    // a filter type beyond 4. Throws std::bad_alloc.
    bool inflate(std::span<const std::uint8_t> file, const PngLayout& layout);
    // The next `count` rows as straight BGRA (16-bit samples rounded as
    // libpng's png_set_scale_16 rounds them), `stride` bytes apart. Rows
    // fully transparent keep no colour, as ClearTransparent leaves them.
    void rows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) noexcept;

private:
    PngLayout layout_;
    std::size_t rowBytes_ = 0;  // filtered bytes a row, without its filter byte
    std::size_t pixelBytes_ = 0;
    std::unique_ptr<std::uint8_t[]> image_;  // each row: its filter byte, then its bytes
    std::vector<std::uint8_t> zeros_;  // the row above the first
    std::uint32_t next_ = 0;
};

}  // namespace qvl::native
