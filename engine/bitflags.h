#pragma once
// A fixed set of N flags, flag i in byte i / 8 under the mask 1 << (i % 8).

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvl {

template <std::size_t N>
class tBitFlags {
public:
    static constexpr std::size_t kBytes = (N + 7) / 8;

    constexpr tBitFlags() noexcept = default;
    // Fewer flags widen to more: flag i stays flag i, the new ones are clear.
    template <std::size_t M>
        requires(M < N)
    constexpr tBitFlags(const tBitFlags<M>& narrower) noexcept {
        for (std::size_t i = 0; i < M; ++i) set(i, narrower.test(i));
    }

    constexpr bool test(std::size_t i) const noexcept {
        return i < N && (bytes_[i / 8] & mask(i)) != 0;
    }
    constexpr void set(std::size_t i, bool value) noexcept {
        if (i >= N) return;  // storage bits at or above N stay 0
        if (value)
            bytes_[i / 8] = static_cast<std::uint8_t>(bytes_[i / 8] | mask(i));
        else
            bytes_[i / 8] = static_cast<std::uint8_t>(bytes_[i / 8] & ~mask(i));
    }
    constexpr tBitFlags& flip(std::size_t i) noexcept {
        set(i, !test(i));
        return *this;
    }
    constexpr bool any() const noexcept {
        for (std::uint8_t b : bytes_)
            if (b != 0) return true;
        return false;
    }
    constexpr const std::array<std::uint8_t, kBytes>& storage() const noexcept { return bytes_; }
    constexpr bool operator==(const tBitFlags&) const = default;

private:
    static constexpr std::uint8_t mask(std::size_t i) noexcept {
        return static_cast<std::uint8_t>(1u << (i % 8));
    }
    std::array<std::uint8_t, kBytes> bytes_{};
};

}  // namespace qvl
