#include "engine/imaging/jpegscans.h"

#include <algorithm>
#include <cstring>

namespace qvl {
namespace {

constexpr std::uint8_t kSos = 0xDA;

// Frame headers: SOF0-3, 5-7, 9-11, 13-15 (C4 is DHT, C8 reserved, CC DAC).
constexpr bool IsFrameHeader(std::uint8_t m) noexcept {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Markers that stand alone, without a length: RSTn (inside a scan's coded
// data too), TEM, SOI.
constexpr bool StandsAlone(std::uint8_t m) noexcept { return (m >= 0xD0 && m <= 0xD8) || m == 0x01; }

}  // namespace

// A scan's coded data follows its header; any other segment is followed by
// the next one. Either way, on to the next FF.
void JpegScanCounter::endSegment() noexcept {
    if (marker_ == kSos) ++scans_;
    state_ = State::Seek;
}

void JpegScanCounter::feed(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p < end) {
        switch (state_) {
        case State::Soi0: state_ = *p++ == 0xFF ? State::Soi1 : State::Finished; break;
        case State::Soi1: state_ = *p++ == 0xD8 ? State::Seek : State::Finished; break;
        case State::Seek: {
            const void* ff = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
            if (ff == nullptr) return;
            p = static_cast<const std::uint8_t*>(ff) + 1;
            state_ = State::Marker;
            break;
        }
        case State::Marker: {
            const std::uint8_t m = *p++;
            if (m == 0xFF) break;  // a fill byte
            if (m == 0xD9) {
                state_ = State::Finished;
            } else if (m == 0x00 || StandsAlone(m)) {
                state_ = State::Seek;  // a stuffed data byte, or a marker without a length
            } else {
                marker_ = m;
                state_ = State::Length0;
            }
            break;
        }
        case State::Length0:
            left_ = std::uint32_t{*p++} << 8;
            state_ = State::Length1;
            break;
        case State::Length1:
            left_ |= *p++;
            // A length below 2 covers nothing beyond itself; decoders refuse
            // such a segment or skip nothing.
            left_ = left_ >= 2 ? left_ - 2 : 0;
            frameSeen_ = 0;
            state_ = State::Payload;
            if (left_ == 0) endSegment();
            break;
        case State::Payload:
            if (!sawFrame_ && IsFrameHeader(marker_) && frameSeen_ < sizeof frame_) {
                frame_[frameSeen_++] = *p++;
                --left_;
                if (frameSeen_ == sizeof frame_) {
                    sawFrame_ = true;
                    height_ = std::uint32_t{frame_[1]} << 8 | frame_[2];
                    width_ = std::uint32_t{frame_[3]} << 8 | frame_[4];
                }
            } else {
                const std::size_t skip = std::min<std::size_t>(static_cast<std::size_t>(end - p), left_);
                p += skip;
                left_ -= static_cast<std::uint32_t>(skip);
            }
            if (left_ == 0) endSegment();
            break;
        case State::Finished: return;
        }
    }
}

HRESULT JpegScanCounter::check() const noexcept {
    if (width_ == 0 || height_ == 0) return status::ok;
    const HRESULT size = CheckFrameSize(width_, height_);
    if (Failed(size)) return size;
    return CheckScanWork(ScanWork(scans_, std::uint64_t{width_} * height_));
}

}  // namespace qvl
