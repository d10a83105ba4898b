// The JPEG scan counter (engine/imaging/jpegscans.h) on arbitrary bytes, as
// the decoders feed it: whole, in random pieces (empty ones too) and byte by
// byte, which must all agree; and against a walk of the whole buffer written
// here from the class's own description (segments by their lengths, coded
// data and stray bytes skipped up to the next marker, fill bytes passed
// over, the end at the first EOI). What it learns only grows as bytes come;
// once finished, more bytes change nothing.
// scripts/fuzz runs it with -max_len=65536: progressive files of tens of
// kilobytes are where many scans live.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/imaging/jpegscans.h"
#include "fuzz_util.h"

namespace {

using qvl::fuzz::Require;

struct Walk {
    std::uint64_t scans = 0;
    std::uint32_t width = 0, height = 0;
    bool finished = false;
    bool operator==(const Walk&) const = default;
};

Walk Of(const qvl::JpegScanCounter& c) { return {c.scans(), c.width(), c.height(), c.finished()}; }

bool IsFrameHeader(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// The whole buffer walked at once.
Walk Reference(const std::uint8_t* d, std::size_t n) {
    Walk w;
    if (n >= 1 && d[0] != 0xFF) return w.finished = true, w;
    if (n >= 2 && d[1] != 0xD8) return w.finished = true, w;
    bool sawFrame = false;
    std::size_t i = 2;
    while (i < n) {
        while (i < n && d[i] != 0xFF) ++i;  // coded data or stray bytes
        while (i < n && d[i] == 0xFF) ++i;  // the marker's FF and fill bytes
        if (i >= n) break;
        const std::uint8_t m = d[i++];
        if (m == 0xD9) return w.finished = true, w;
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD8) || m == 0x01) continue;  // stuffed byte, RSTn, SOI, TEM
        if (n - i < 2) break;
        const std::size_t length = std::size_t{d[i]} << 8 | d[i + 1];
        i += 2;
        const std::size_t left = length >= 2 ? length - 2 : 0;
        if (IsFrameHeader(m) && !sawFrame && left >= 5 && n - i >= 5) {
            sawFrame = true;
            w.height = std::uint32_t{d[i + 1]} << 8 | d[i + 2];
            w.width = std::uint32_t{d[i + 3]} << 8 | d[i + 4];
        }
        if (n - i < left) break;  // the segment runs past what there is
        i += left;
        if (m == 0xDA) ++w.scans;
    }
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> all(data, size);
    qvl::JpegScanCounter whole;
    whole.feed(all);
    const Walk expected = Reference(data, size);
    Require(Of(whole) == expected, "the counter walks the file otherwise than described");

    // Random pieces: the sizes are a fixed function of the input.
    qvl::fuzz::Choices choose(data, size);
    qvl::JpegScanCounter pieces;
    Walk seen;
    for (std::size_t at = 0; at <= size;) {
        const std::size_t piece = std::min<std::size_t>(size - at, choose.next(4) == 0 ? 0 : 1 + choose.next(300));
        pieces.feed(all.subspan(at, piece));
        const Walk now = Of(pieces);
        Require(now.scans >= seen.scans, "scans went down as bytes came");
        Require(seen.width == 0 || (now.width == seen.width && now.height == seen.height), "the frame size changed");
        Require(!seen.finished || now == seen, "bytes after the end changed the count");
        seen = now;
        if (at == size) break;
        at += piece;
    }
    Require(Of(pieces) == Of(whole), "pieces count otherwise than the whole");
    Require(pieces.check() == whole.check(), "pieces check otherwise than the whole");

    if (size <= 4096) {
        qvl::JpegScanCounter bytes;
        for (std::size_t i = 0; i < size; ++i) bytes.feed(all.subspan(i, 1));
        Require(Of(bytes) == Of(whole), "bytes one by one count otherwise than the whole");
    }

    // A finished walk takes no more; a check is one of the budget's answers.
    if (whole.finished()) {
        whole.feed(all);
        Require(Of(whole) == expected, "bytes after the end changed the count");
    }
    const qvl::HRESULT hr = whole.check();
    Require(hr == qvl::status::ok || hr == qvl::status::badImage || hr == qvl::status::imageSizeOutOfRange,
            "a check that is none of the budget's answers", hr);
    if (whole.width() == 0 || whole.height() == 0) Require(hr == qvl::status::ok, "no size, yet a failed check", hr);
    return 0;
}
