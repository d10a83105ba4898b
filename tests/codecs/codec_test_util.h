#pragma once
// Reading fixtures and pulling whole frames out of a decoder, for the codec tests.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/imaging/bitmap.h"
#include "engine/imaging/native/codecs.h"

namespace qvl::test {

inline std::vector<std::uint8_t> ReadFixture(const std::string& relative) {
    std::ifstream in(std::string(QVL_TEST_DATA) + "/" + relative, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opens `bytes` with `open` and pulls every row; returns the first failing status.
inline HRESULT DecodeAll(native::FrameOpener open, const std::vector<std::uint8_t>& bytes, Bitmap& out) {
    auto owner = std::make_shared<std::vector<std::uint8_t>>(bytes);
    std::shared_ptr<iBitmapSource> frame;
    HRESULT hr = open(native::ByteSpan(owner->data(), owner->size()), owner, frame);
    if (Failed(hr)) return hr;
    std::uint32_t w = 0, h = 0;
    hr = frame->getSize(w, h);
    if (Failed(hr)) return hr;
    Bitmap bitmap(w, h, PixelFormat::Bgra32);
    hr = frame->copyNextRows(h, bitmap.data(), bitmap.stride());
    if (Failed(hr)) return hr;
    out = std::move(bitmap);
    return status::ok;
}

// B, G, R, A of one pixel.
struct Bgra {
    std::uint8_t b, g, r, a;
    bool operator==(const Bgra&) const = default;
};
inline void PrintTo(const Bgra& p, std::ostream* os) {
    *os << "{b " << int(p.b) << ", g " << int(p.g) << ", r " << int(p.r) << ", a " << int(p.a) << "}";
}
inline Bgra PixelAt(const Bitmap& bitmap, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = bitmap.row(y) + x * 4u;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace qvl::test
