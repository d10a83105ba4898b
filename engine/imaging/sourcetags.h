#pragma once
// What a source file says about how it is to be shown, beside its pixels:
// the orientation its camera or scanner recorded and the colour profile of
// its pixels. Read from the file's bytes by one portable reader, so both
// imaging backends report the same tags for the same bytes; the decoders
// themselves deliver the pixels as stored.

#include <cstdint>
#include <span>
#include <vector>

namespace qvl {

// The EXIF / TIFF orientation values: how the stored rows are turned to be
// shown. 1 is as stored; 2-8 mirror and/or rotate; 5-8 swap width and height.
enum class Orientation : std::uint8_t {
    Normal = 1,       // as stored
    Mirror = 2,       // mirrored left-right
    Rotate180 = 3,
    Flip = 4,         // mirrored top-bottom
    Transpose = 5,    // mirrored along the top-left to bottom-right diagonal
    Rotate90 = 6,     // shown turned 90 degrees clockwise
    Transverse = 7,   // mirrored along the other diagonal
    Rotate270 = 8,    // shown turned 90 degrees counter-clockwise
};

constexpr bool SwapsAxes(Orientation o) noexcept { return static_cast<std::uint8_t>(o) >= 5; }

// What a PNG says of its colour without an ICC profile (gAMA, cHRM, sRGB).
struct PngColourChunks {
    bool srgb = false;         // an sRGB chunk
    bool hasGamma = false;     // a gAMA chunk (and its value)
    std::uint32_t gamma = 0;   // file gamma x 100000 (45455 for 1/2.2)
    bool hasChromaticities = false;
    std::uint32_t chromaticities[8] = {};  // white x, y, red x, y, green x, y, blue x, y; x 100000
};

// Profiles larger than this are ignored (real ones are 0.5-4 KB; a CMYK
// print profile with its tables may reach a few MB).
constexpr std::size_t kMaxIccProfileBytes = std::size_t{16} << 20;

struct SourceTags {
    Orientation orientation = Orientation::Normal;
    // The embedded ICC profile, whole, as the file holds it; empty when the
    // file has none (or one we could not read, which counts as none).
    std::vector<std::uint8_t> iccProfile;
    PngColourChunks png;
};

// The tags of a JPEG (EXIF orientation in APP1, ICC profile in APP2),
// TIFF (tags 274 and 34675 of the first directory), PNG (iCCP, sRGB, gAMA,
// cHRM) or WebP (the ICCP chunk) file, chosen by its content;
// other files have none. Damaged, absurd or missing tags count as absent:
// this never fails.
SourceTags ReadSourceTags(std::span<const std::uint8_t> file);

}  // namespace qvl
