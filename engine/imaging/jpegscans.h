#pragma once
// The decode work a JPEG file asks for, read from its marker segments before
// any decoding. A progressive (or multi-scan) file is decoded by going over
// the whole image's coefficients once a scan, so a small file of hundreds of
// scans can keep a decoder busy for minutes; real encoders write 1 to 18.

#include <cstdint>
#include <limits>
#include <span>

#include "engine/imaging/bitmap.h"
#include "foundation/hresult.h"

namespace qvl {

// The decode work of scans, in pixels gone over: each scan goes over the
// whole image at full size (whatever scale the decoder delivers at, its
// coefficients are full size), and costs at least its set-up, about as much
// as going over kMinScanPixels pixels (a TIFF may hold a million small
// JPEG tiles, each of many scans).
constexpr std::uint64_t kMinScanPixels = 4096;
constexpr std::uint64_t ScanWork(std::uint64_t scans, std::uint64_t pixels) noexcept {
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t each = pixels > kMinScanPixels ? pixels : kMinScanPixels;
    return scans > kAll / each ? kAll : scans * each;
}

// The budget: 32 scans of the largest frame, 358 of a 24-megapixel photo.
// Real files stay far below it: a 24 MP progressive photo with the usual 10
// scans is 2.4e8, a CMYK one with 18 scans 4.3e8, the largest frame with 10
// scans 2.7e9.
constexpr std::uint64_t kMaxScanPixels = kMaxFramePixels * 32u;

// badImage for work beyond the budget.
constexpr HRESULT CheckScanWork(std::uint64_t work) noexcept {
    return work > kMaxScanPixels ? status::badImage : status::ok;
}

// Walks a JPEG file's marker segments as a decoder reads them: segment
// lengths are honoured, entropy-coded data is skipped (stuffed 0xFF00 and
// restart markers included), fill bytes and stray bytes between segments are
// passed over, and the walk ends at the first EOI. Bytes may come in pieces.
class JpegScanCounter {
public:
    void feed(std::span<const std::uint8_t> bytes) noexcept;

    // Past EOI, or the bytes are no JPEG: more bytes change nothing.
    bool finished() const noexcept { return state_ == State::Finished; }
    std::uint64_t scans() const noexcept { return scans_; }
    // The first frame header's size; zero until one is seen.
    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }

    // For a file whose frame header gave a size: that size's status against
    // the frame budget, then the scans' against the scan budget. ok when no
    // size was seen (the decoder reports what is wrong with such a file).
    HRESULT check() const noexcept;

private:
    // Outside segments, between them or in a scan's coded data, everything
    // up to the next FF is passed over: coded data, or stray bytes a decoder
    // skips with a warning.
    enum class State : std::uint8_t {
        Soi0,     // the first byte must be FF,
        Soi1,     // the second D8
        Seek,     // outside segments, until FF
        Marker,   // after FF: fill bytes, a stuffed 00 or a marker code
        Length0,  // a segment's length, high byte
        Length1,  // and low byte
        Payload,  // inside a segment, `left_` bytes to go
        Finished,
    };

    void endSegment() noexcept;

    State state_ = State::Soi0;
    std::uint8_t marker_ = 0;
    std::uint32_t left_ = 0;
    std::uint64_t scans_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    // The frame header's first bytes (precision, height, width), gathered
    // as they pass.
    std::uint8_t frame_[5] = {};
    std::uint32_t frameSeen_ = 0;
    bool sawFrame_ = false;
};

}  // namespace qvl
