#pragma once
// The icon (.ico) container: a 6-byte header, a 16-byte directory entry per
// image, then the images back to back. Little-endian throughout. An image is
// a PNG or a 32-bit DIB (a BITMAPINFOHEADER, colour rows, an AND mask).

#include <array>
#include <cstdint>
#include <vector>

#include "engine/iconchoices.h"
#include "engine/imaging/imaging.h"

namespace qvl {

struct IconHeader {
    std::uint16_t reserved = 0;
    std::uint16_t type = 1;  // icon
    std::uint16_t count = 0;
};

struct IconEntry {
    std::uint8_t width = 0;   // 0 stands for 256
    std::uint8_t height = 0;  // 0 stands for 256
    std::uint8_t colorCount = 0;
    std::uint8_t reserved = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t bytesInRes = 0;
    std::uint32_t imageOffset = 0;
};

constexpr std::size_t kIconHeaderBytes = 6;
constexpr std::size_t kIconEntryBytes = 16;
constexpr std::size_t kDibHeaderBytes = 40;

std::array<std::uint8_t, kIconHeaderBytes> ToBytes(const IconHeader& header);
std::array<std::uint8_t, kIconEntryBytes> ToBytes(const IconEntry& entry);

// Everything an icon is made from: one square entry per size (1 to 256), in
// the order given, of `format`, each filled from the source as `fit` says and
// scaled with `interpolationMode` (a value of kScaleModes), from the source
// turned upright and made sRGB as `orientation` and `colour` say.
struct IconRequest {
    std::vector<std::uint32_t> sizes;
    EntryFormat format = EntryFormat::Png;
    Fit fit = Fit::Stretch;
    std::int32_t interpolationMode = 2;
    SourceOrientation orientation = SourceOrientation::Auto;
    SourceColour colour = SourceColour::Auto;
};

// Every size Windows' shell asks for at 100 to 200 % scale.
inline constexpr std::uint32_t kWindowsIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 256};

// Whether the entry of `size` px is a DIB: PNG stays at 256, where every
// reader that knows 256 px also knows PNG.
constexpr bool IsDibEntry(EntryFormat format, std::uint32_t size) noexcept {
    return format == EntryFormat::Bmp && size < 256;
}

// Where a width x height source lands in a size x size entry.
struct Placement {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
Placement PlaceInSquare(std::uint32_t size, std::uint32_t width, std::uint32_t height, Fit fit) noexcept;

// `image` at `at` in a transparent size x size bitmap of its format.
Bitmap PadToSquare(const Bitmap& image, const Placement& at, std::uint32_t size);

// The DIB entry of a square bitmap, straight or premultiplied: the header
// with the height doubled, straight BGRA rows bottom-up, then the AND mask,
// set where alpha is 0.
std::vector<std::uint8_t> DibEntryBytes(const Bitmap& image);

}  // namespace qvl
