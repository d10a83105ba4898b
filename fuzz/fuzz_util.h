#pragma once
// What the fuzz targets share: a finding reported the way libFuzzer keeps
// it (an abort with the reason), the statuses a hostile file may end with,
// and row pulling that checks a decoder's promises on every row.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/imaging/native/codecs.h"

namespace qvl::fuzz {

// Prints the broken promise and aborts, so libFuzzer saves the input.
[[noreturn]] inline void Finding(const char* what, HRESULT hr = status::ok) {
    std::fprintf(stderr, "FINDING: %s (status %08X)\n", what, static_cast<unsigned>(hr));
    std::abort();
}

inline void Require(bool condition, const char* what, HRESULT hr = status::ok) {
    if (!condition) Finding(what, hr);
}

// A fixed function of the input, for choices that must not change its bytes
// (chunk sizes, modes): the same input always takes the same path.
class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) {
        std::uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
        for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3u;
        state_ = h | 1u;
    }
    std::uint32_t next(std::uint32_t bound) {  // 0 .. bound - 1
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ % bound);
    }

private:
    std::uint64_t state_;
};

// Statuses a damaged, hostile or unsupported file may fail with. Anything
// else (fail, internalError, invalidArg, wrongState...) means a code path
// that does not know what went wrong.
inline bool IsFileStatus(HRESULT hr) {
    switch (hr) {
    case status::componentNotFound:
    case status::badHeader:
    case status::badImage:
    case status::badStreamData:
    case status::unsupportedPixelFormat:
    case status::imageSizeOutOfRange:
    case status::frameMissing:
    case status::outOfMemory:
        return true;
    default:
        return false;
    }
}

// Neither traced nor checked: its comparisons would only steer the fuzzer
// towards pixel values, and it reads rows the decoder has just written.
__attribute__((no_sanitize("coverage", "address"))) inline void RequirePremultiplied(const std::uint8_t* row,
                                                                                      std::uint32_t width,
                                                                                      const char* what) {
    for (std::uint32_t x = 0; x < width; ++x, row += 4)
        if (row[0] > row[3] || row[1] > row[3] || row[2] > row[3]) Finding(what);
}

// Straight pixels as frames and the resampler give them: no colour where
// alpha is 0. Neither traced nor checked, as above.
__attribute__((no_sanitize("coverage", "address"))) inline void RequireCleared(const std::uint8_t* row,
                                                                                std::uint32_t width,
                                                                                const char* what) {
    for (std::uint32_t x = 0; x < width; ++x, row += 4)
        if (row[3] == 0 && (row[0] | row[1] | row[2]) != 0) Finding(what);
}

// Pixels pulled from one frame. An RLE bitmap of a few hundred bytes may
// claim the whole budget, and pulling 2^28 pixels would take most of the
// run; past this only the first rows are pulled, and none of a frame whose
// one row is wider. The row code is the same at any size, and a bottom-up
// file's first rows are the file's last bytes.
constexpr std::uint64_t kPullPixels = std::uint64_t{1} << 16;

struct Pulled {
    HRESULT status = status::ok;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // kept for frames up to kKeepPixels
};

// Frames up to this many pixels are kept whole and decoded twice.
constexpr std::uint64_t kKeepPixels = kPullPixels;

// Opens `bytes` and pulls every row, `chunk` rows a call (0: random sizes),
// checking what DecodedFrame and the openers promise.
inline Pulled OpenAndPull(native::FrameOpener open, const std::uint8_t* data, std::size_t size, Choices& choose,
                          std::uint32_t chunk) {
    // The decoder gets a buffer of exactly the file's size, so ASan sees any
    // read past its end.
    auto owner = std::make_shared<std::vector<std::uint8_t>>(data, data + size);
    std::shared_ptr<iBitmapSource> frame;
    Pulled out;
    out.status = open(native::ByteSpan(owner->data(), owner->size()), owner, frame);
    if (Failed(out.status)) {
        Require(IsFileStatus(out.status), "opener failed with a status no file should cause", out.status);
        Require(frame == nullptr, "failed opener handed out a frame", out.status);
        return out;
    }
    Require(frame != nullptr, "opener succeeded without a frame");
    Require(Succeeded(frame->getSize(out.width, out.height)), "getSize failed");
    Require(Succeeded(CheckFrameSize(out.width, out.height)), "frame size outside the budget");
    PixelFormat format = PixelFormat::Unknown;
    Require(Succeeded(frame->getPixelFormat(format)) && format == PixelFormat::Bgra32, "frame is not Bgra32");

    if (out.width > kPullPixels) return out;
    const std::size_t stride = std::size_t{out.width} * 4u;
    std::unique_ptr<std::uint8_t[]> band;
    const bool keep = std::uint64_t{out.width} * out.height <= kKeepPixels;
    if (keep) out.pixels.resize(stride * out.height);
    const std::uint32_t last = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(kPullPixels / out.width, 1, out.height));
    for (std::uint32_t y = 0; y < last;) {
        std::uint32_t rows = chunk != 0 ? chunk : 1u + choose.next(17);
        rows = std::min(rows, last - y);
        std::uint8_t* dst = nullptr;
        if (keep) {
            dst = out.pixels.data() + std::size_t{y} * stride;
        } else {
            // Exactly the rows asked for, so ASan sees a row too many.
            band = std::make_unique<std::uint8_t[]>(stride * rows);
            dst = band.get();
        }
        const HRESULT hr = frame->copyNextRows(rows, dst, stride);
        if (Failed(hr)) {
            Require(IsFileStatus(hr), "rows failed with a status no file should cause", hr);
            Require(frame->copyNextRows(1, dst, stride) == hr, "a row failure did not stick", hr);
            out.status = hr;
            out.pixels.clear();
            return out;
        }
        for (std::uint32_t r = 0; r < rows; ++r) RequireCleared(dst + r * stride, out.width, "colour where alpha is 0");
        y += rows;
    }
    if (last < out.height) return out;
    std::uint8_t spare[4];
    Require(frame->copyNextRows(0, spare, stride) == status::ok, "zero rows after the end refused");
    Require(frame->copyNextRows(1, spare, stride) == status::invalidArg, "a row past the end was not refused");
    return out;
}

// The whole check of one of our own decoders: pull the rows in random
// pieces; a small frame is decoded again in one piece and must come out
// the same, since rows are a stream with state behind it.
inline void CheckDecoder(native::FrameOpener open, const std::uint8_t* data, std::size_t size) {
    Choices choose(data, size);
    const Pulled pieces = OpenAndPull(open, data, size, choose, 0);
    if (pieces.height == 0 || std::uint64_t{pieces.width} * pieces.height > kKeepPixels) return;
    const Pulled whole = OpenAndPull(open, data, size, choose, pieces.height);
    Require(pieces.status == whole.status, "status depends on how rows are asked for", whole.status);
    Require(pieces.pixels == whole.pixels, "pixels depend on how rows are asked for");
}

}  // namespace qvl::fuzz
