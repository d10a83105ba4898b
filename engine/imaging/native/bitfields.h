#pragma once
// The bit-field pixels of the formats we parse ourselves (BMP, DDS): each
// channel named by a mask over a little-endian pixel value.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qvl::native {

// One run of set bits (or none): a mask with gaps names no single channel.
inline bool IsContiguous(std::uint32_t mask) noexcept {
    if (mask == 0) return true;
    const std::uint32_t run = mask >> std::countr_zero(mask);
    return (run & (run + 1u)) == 0;
}

// Each mask within a pixel of `bitCount` bits, contiguous and apart from the others.
inline bool MasksFit(std::span<const std::uint32_t> masks, unsigned bitCount) noexcept {
    const std::uint64_t limit = (std::uint64_t{1} << bitCount) - 1u;
    std::uint32_t seen = 0;
    for (const std::uint32_t m : masks) {
        if (m > limit || !IsContiguous(m) || (seen & m) != 0) return false;
        seen |= m;
    }
    return true;
}

// One bit-field channel, scaled to 8 bits with rounding whatever its width.
class Channel {
public:
    // May throw std::bad_alloc (the table).
    void set(std::uint32_t mask) {
        mask_ = mask;
        if (mask == 0) return;
        shift_ = static_cast<unsigned>(std::countr_zero(mask));
        max_ = mask >> shift_;
        // Up to 16 bits a table is small and saves a division per pixel.
        if (max_ <= 0xFFFFu) {
            table_.resize(static_cast<std::size_t>(max_) + 1u);
            for (std::uint32_t v = 0; v <= max_; ++v) table_[v] = scale(v);
        }
    }
    bool present() const noexcept { return mask_ != 0; }
    std::uint32_t mask() const noexcept { return mask_; }
    std::uint8_t operator()(std::uint32_t pixel) const noexcept {
        if (mask_ == 0) return 0;
        const std::uint32_t v = (pixel & mask_) >> shift_;
        return table_.empty() ? scale(v) : table_[v];
    }

private:
    std::uint8_t scale(std::uint32_t v) const noexcept {
        return static_cast<std::uint8_t>((std::uint64_t{v} * 255u + max_ / 2u) / max_);
    }
    std::uint32_t mask_ = 0;
    unsigned shift_ = 0;
    std::uint32_t max_ = 0;
    std::vector<std::uint8_t> table_;
};

}  // namespace qvl::native
