#pragma once
// Valid JPEG files of flat grey 128 built by hand, of any size and number of
// scans, small however large they claim to be: for the decode-work budgets.
// (bench/hostile builds the same files in Python.)

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qvl::test {

namespace jpeg_detail {

inline void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

inline void Segment(std::string& out, std::uint8_t marker, const std::string& payload) {
    out += '\xFF';
    out += static_cast<char>(marker);
    Put16(out, static_cast<std::uint32_t>(payload.size() + 2));
    out += payload;
}

inline std::string Payload(std::initializer_list<std::uint32_t> bytes) {
    std::string s;
    for (std::uint32_t b : bytes) s += static_cast<char>(b);
    return s;
}

// SOI, a flat quantisation table, the frame header (one component) and
// Huffman tables of one code each, "0": DC category 0 and the AC symbol `ac`.
inline std::string Tables(std::uint8_t sof, std::uint32_t width, std::uint32_t height, std::uint8_t ac) {
    std::string out("\xFF\xD8", 2);
    Segment(out, 0xDB, std::string(1, '\0') + std::string(64, '\1'));
    Segment(out, sof, Payload({8, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 1, 1, 0x11, 0}));
    const std::string counts = Payload({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Segment(out, 0xC4, std::string(1, '\x00') + counts + std::string(1, '\0'));
    Segment(out, 0xC4, std::string(1, '\x10') + counts + std::string(1, static_cast<char>(ac)));
    return out;
}

inline void Scan(std::string& out, std::uint32_t ss, std::uint32_t se, std::uint32_t ah, std::uint32_t al) {
    Segment(out, 0xDA, Payload({1, 1, 0, ss, se, ah << 4 | al}));
}

// Entropy-coded bits, most significant first, a 0x00 after every 0xFF.
class Bits {
public:
    void put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = static_cast<std::uint8_t>(acc_ << 1 | ((value >> i) & 1u));
            if (++n_ == 8) flush();
        }
    }
    std::string done() {
        while (n_ != 0) put(1, 1);  // padded with ones
        return std::move(out_);
    }

private:
    void flush() {
        out_ += static_cast<char>(acc_);
        if (acc_ == 0xFF) out_ += '\0';
        acc_ = 0;
        n_ = 0;
    }
    std::string out_;
    std::uint8_t acc_ = 0;
    int n_ = 0;
};

inline std::uint64_t Blocks(std::uint32_t width, std::uint32_t height) {
    return (std::uint64_t{width} + 7) / 8 * ((std::uint64_t{height} + 7) / 8);
}

}  // namespace jpeg_detail

// A DC scan (one bit a block) then `scans` - 1 AC scans of nothing but
// end-of-band runs: each coefficient once at the coarsest precision, then
// refined a bit at a time, so up to 1 + 63 * 14 = 883 valid scans.
inline std::string ProgressiveGreyJpeg(std::uint32_t width, std::uint32_t height, std::uint32_t scans) {
    using namespace jpeg_detail;
    const std::uint64_t blocks = Blocks(width, height);
    std::string out = Tables(0xC2, width, height, 0xE0);  // AC: a run of 2^14 + 14 extra bits
    Scan(out, 0, 0, 0, 0);
    out.append(static_cast<std::size_t>((blocks + 7) / 8), '\0');
    for (std::uint32_t i = 0; i + 1 < scans; ++i) {
        const std::uint32_t k = 1 + i % 63, al = 13 - i / 63;
        Scan(out, k, k, al == 13 ? 0 : al + 1, al);
        Bits bits;
        for (std::uint64_t run = 0; run < blocks; run += 32767) bits.put(0x3FFF, 15);  // code 0, then 14 ones
        out += bits.done();
    }
    return out + "\xFF\xD9";
}

// Each block two bits (DC 0, end of block); with `restart`, a restart
// marker after every `restart` blocks.
inline std::string BaselineGreyJpeg(std::uint32_t width, std::uint32_t height, std::uint32_t restart = 0) {
    using namespace jpeg_detail;
    const std::uint64_t blocks = Blocks(width, height);
    std::string out = Tables(0xC0, width, height, 0x00);
    if (restart != 0) Segment(out, 0xDD, Payload({restart >> 8, restart & 0xFF}));
    Scan(out, 0, 63, 0, 0);
    const std::uint64_t interval = restart != 0 ? restart : blocks;
    for (std::uint64_t done = 0, n = 0; done < blocks; done += interval, ++n) {
        if (done != 0) out += Payload({0xFF, 0xD0 + static_cast<std::uint32_t>(n - 1) % 8});
        Bits bits;
        for (std::uint64_t b = done; b < done + interval && b < blocks; ++b) bits.put(0, 2);
        out += bits.done();
    }
    return out + "\xFF\xD9";
}

// A little-endian grey TIFF of JPEG tiles, tile i holding pieces[i % n].
// With `toTheEnd`, each tile's byte count runs to the end of the file, so
// the tiles' bytes overlap. At least two tiles.
inline std::string JpegTiledTiff(std::uint32_t width, std::uint32_t height, std::uint32_t tile,
                                 const std::vector<std::string>& pieces, bool toTheEnd = false) {
    const auto le = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    };
    const std::uint32_t tiles = (width + tile - 1) / tile * ((height + tile - 1) / tile);
    std::string out("II*\0\0\0\0\0", 8);
    std::vector<std::uint32_t> at;
    for (const std::string& piece : pieces) {
        at.push_back(static_cast<std::uint32_t>(out.size()));
        out += piece;
    }
    const std::uint32_t offsets = static_cast<std::uint32_t>(out.size());
    const std::uint32_t counts = offsets + 4 * tiles;
    const std::uint32_t ifd = counts + 4 * tiles;
    const std::uint32_t end = ifd + 2 + 12 * 12 + 4;
    for (std::uint32_t i = 0; i < tiles; ++i) le(out, at[i % at.size()], 4);
    for (std::uint32_t i = 0; i < tiles; ++i)
        le(out, toTheEnd ? end - at[i % at.size()] : static_cast<std::uint32_t>(pieces[i % at.size()].size()), 4);
    out[4] = static_cast<char>(ifd), out[5] = static_cast<char>(ifd >> 8);
    out[6] = static_cast<char>(ifd >> 16), out[7] = static_cast<char>(ifd >> 24);
    const std::uint32_t entries[][4] = {{256, 4, 1, width}, {257, 4, 1, height},    {258, 3, 1, 8},
                                        {259, 3, 1, 7},     {262, 3, 1, 1},         {277, 3, 1, 1},
                                        {284, 3, 1, 1},     {322, 4, 1, tile},      {323, 4, 1, tile},
                                        {324, 4, tiles, offsets}, {325, 4, tiles, counts}, {339, 3, 1, 1}};
    le(out, 12, 2);
    for (const auto& e : entries) {
        le(out, e[0], 2);
        le(out, e[1], 2);
        le(out, e[2], 4);
        le(out, e[3], 4);  // SHORT values sit in the low half
    }
    le(out, 0, 4);
    return out;
}

}  // namespace qvl::test
