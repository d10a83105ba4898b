// What a source says beside its pixels: the orientation tag turns the frame
// upright before scaling, the same on both platforms; damaged tags are
// ignored, never a failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "engine/helper.h"
#include "engine/imaging/sourcetags.h"
#include "tests/support/png_source.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using qvl::Orientation;
using qvl::test::W;

// QVL_TEST_DATA comes from the build. The path is glued together unchecked, so a misspelled name
// only shows up when something tries to open the file.
std::string Fixture(const std::string& name) { return std::string(QVL_TEST_DATA) + "/" + name; }

// Binary mode keeps CR LF pairs and NUL bytes as stored, which the splicing by byte offset further
// down depends on. A file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Hands the reader a plain pointer and length over the string's own storage, so the bytes must
// outlive the call. The length is passed explicitly because image bytes contain NULs.
qvl::SourceTags Tags(const std::string& bytes) {
    return qvl::ReadSourceTags({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The upright picture of tests/data/orientation: 48 x 32 in 3 x 2 flat blocks.
constexpr std::uint8_t kBlocks[6][3] = {{230, 40, 40}, {40, 200, 60}, {50, 70, 220},
                                        {240, 220, 30}, {200, 60, 210}, {30, 210, 220}};

// Shared by the parameterised tests, which look at the decoded frame, and by the plain ones, which
// run the whole icon writer. The image factory and the scratch directory come from the base class.
class Orientations : public qvl::test::SourceDir {
protected:
    // Opens and decodes without scaling, so the bitmap has the frame's own size and its pixels can
    // be compared one to one. Only the orientation differs from a default request.
    qvl::Bitmap Shown(const std::string& file, qvl::SourceOrientation orientation) {
        qvl::IconRequest request;
        request.orientation = orientation;
        qvl::OpenedFrame opened = qvl::OpenFirstFrame(factory_, W(fs::path(Fixture("orientation/" + file))), request);
        return qvl::DecodeFrame(factory_, opened);
    }
};

struct OrientationCase {
    int tag;
    const char* extension;
};

// Found by googletest through argument-dependent lookup. A failure then names its case as, for
// example, "o6.jpg".
void PrintTo(const OrientationCase& c, std::ostream* os) { *os << "o" << c.tag << "." << c.extension; }

// Googletest accepts only letters, digits and underscores in a case name and needs each to be
// unique in the suite. Extension plus tag gives "jpg6" or "tif6"; the dot of the file name would
// be refused.
std::string CaseName(const ::testing::TestParamInfo<OrientationCase>& info) {
    return std::string(info.param.extension) + std::to_string(info.param.tag);
}

class EveryOrientation : public Orientations, public ::testing::WithParamInterface<OrientationCase> {};

// Every pixel of the shown frame is the upright picture's: exactly for TIFF,
// within JPEG's loss away from the blocks' edges.
TEST_P(EveryOrientation, IsShownUpright) {
    const OrientationCase c = GetParam();
    const bool lossy = std::string(c.extension) == "jpg";
    const qvl::Bitmap shown = Shown("o" + std::to_string(c.tag) + "." + c.extension, qvl::SourceOrientation::Auto);
    ASSERT_EQ(shown.width(), 48u);
    ASSERT_EQ(shown.height(), 32u);
    int mismatches = 0;
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 48; ++x) {
            // Blocks are 16 pixels wide and high. In a JPEG only offsets 2 to 13 within a block
            // are compared, since compression bleeds colour across the edges. So x = 17 (offset 1)
            // is skipped and x = 18 is checked.
            if (lossy && (x % 16 < 2 || x % 16 > 13 || y % 16 < 2 || y % 16 > 13)) continue;
            // Blocks are numbered row by row, three to a row: x = 40, y = 20 gives 1 * 3 + 2,
            // block 5.
            const std::uint8_t* want = kBlocks[(y / 16) * 3 + x / 16];
            const std::uint8_t* got = shown.row(y) + 4 * x;  // B, G, R, A
            // The fixture's colours are R, G, B while the bitmap's are B, G, R, which is why
            // indices 0 and 2 are crossed in the comparison below. Alpha must be exactly 255 even
            // for a JPEG.
            const int tolerance = lossy ? 6 : 0;
            const bool near = std::abs(got[2] - want[0]) <= tolerance && std::abs(got[1] - want[1]) <= tolerance &&
                              std::abs(got[0] - want[2]) <= tolerance && got[3] == 255;
            // The counter goes up only for a wrong pixel, because && evaluates it last. The first
            // three are reported in detail and the rest are just counted, so a wrongly turned
            // frame does not print hundreds of lines.
            if (!near && ++mismatches <= 3)
                ADD_FAILURE() << "at " << x << "," << y << " got RGB " << int{got[2]} << " " << int{got[1]} << " "
                              << int{got[0]};
        }
    EXPECT_EQ(mismatches, 0);
}

// Turned off, the frame is as stored: the turns that swap the axes keep
// the stored 32 x 48.
TEST_P(EveryOrientation, IgnoredIsAsStored) {
    const OrientationCase c = GetParam();
    const qvl::Bitmap stored = Shown("o" + std::to_string(c.tag) + "." + c.extension, qvl::SourceOrientation::Ignore);
    // Tags 5 to 8 involve a quarter turn, so those files store the 48 x 32 picture as 32 x 48.
    // Tags 1 to 4 only mirror it or turn it by 180 degrees.
    const bool swaps = c.tag >= 5;
    EXPECT_EQ(stored.width(), swaps ? 32u : 48u);
    EXPECT_EQ(stored.height(), swaps ? 48u : 32u);
}

INSTANTIATE_TEST_SUITE_P(Tags, EveryOrientation,
                         ::testing::Values(OrientationCase{1, "jpg"}, OrientationCase{2, "jpg"}, OrientationCase{3, "jpg"},
                                           OrientationCase{4, "jpg"}, OrientationCase{5, "jpg"}, OrientationCase{6, "jpg"},
                                           OrientationCase{7, "jpg"}, OrientationCase{8, "jpg"}, OrientationCase{1, "tif"},
                                           OrientationCase{2, "tif"}, OrientationCase{3, "tif"}, OrientationCase{4, "tif"},
                                           OrientationCase{5, "tif"}, OrientationCase{6, "tif"}, OrientationCase{7, "tif"},
                                           OrientationCase{8, "tif"}),
                         CaseName);

// Through the whole writer, with the aspect kept so a swap would show: every
// TIFF gives the untagged one's icon byte for byte, in every mode.
TEST_F(Orientations, EveryTiffGivesTheUprightIcon) {
    for (std::int32_t mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        std::string upright;
        for (int tag = 1; tag <= 8; ++tag) {
            const std::string name = "o" + std::to_string(tag) + ".tif";
            // The icon is written beside its source, so the fixture is copied into the scratch
            // directory first. Overwriting is needed because the same eight names come round again
            // for each mode.
            fs::copy_file(Fixture("orientation/" + name), dir_ / name, fs::copy_options::overwrite_existing);
            qvl::IconRequest request{{16, 32, 48}, qvl::EntryFormat::Png, qvl::Fit::Pad, mode};
            qvl::SaveImageAsIcon(factory_, W(dir_ / name), request);
            const std::string icon = ReadFile((dir_ / ("o" + std::to_string(tag) + ".ico")).string());
            // Tag 1 is the untagged reference, so it has to come first. The reference is taken
            // afresh for each mode, as the modes may scale differently.
            if (tag == 1) upright = icon;
            else EXPECT_EQ(icon, upright) << "tag " << tag;
        }
    }
}

// ---- The tag reader on damaged and unusual files ----

// A classic TIFF block holding one directory entry, as a JPEG's Exif segment
// carries it: `tag`, `type`, `count`, then the value or offset field.
std::string TiffBlock(bool little, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value,
                      std::uint32_t ifdOffset = 8, std::uint16_t entries = 1) {
    std::string b;
    // Writes the low `bytes` bytes of `v` in the block's byte order: put(42, 2) gives 2A 00 when
    // little-endian and 00 2A when big-endian.
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            const int shift = little ? 8 * k : 8 * (bytes - 1 - k);
            b += static_cast<char>((v >> shift) & 0xFF);
        }
    };
    b += little ? "II" : "MM";
    put(42, 2);
    // The header takes 8 bytes (order mark, 42, this offset), so the default of 8 points at the
    // directory that follows. Another value leaves the directory where it is and only makes the
    // offset wrong.
    put(ifdOffset, 4);
    // Just the claimed number: exactly one entry follows whatever is passed, which is how a
    // directory with more entries than bytes is made.
    put(entries, 2);
    put(tag, 2);
    put(type, 2);
    put(count, 4);
    // The distinction matters for big-endian blocks: the value 8 must be stored as 00 08 00 00.
    // Written as four bytes it would be 00 00 00 08, and a reader of the first two would see 0.
    if (type == 3 && count == 1) {
        put(value, 2);  // a SHORT sits in the first two bytes of the field
        put(0, 2);
    } else {
        put(value, 4);
    }
    // This ends the block at 26 bytes: 8 of header, 2 of entry count, 12 of entry and these 4.
    // Data appended to the block therefore starts at offset 26.
    put(0, 4);  // no next directory
    return b;
}

// `file` (a JPEG) with `segments` inserted right after its SOI.
std::string WithSegments(const std::string& file, const std::string& segments) {
    // The SOI marker is two bytes long. Inserting directly behind it puts the new segments ahead
    // of whatever the file already carries.
    return file.substr(0, 2) + segments + file.substr(2);
}

std::string Segment(std::uint8_t marker, const std::string& payload) {
    // A JPEG segment's length counts its own two bytes but not the marker, and is stored high byte
    // first. A payload of 314 bytes gives 316, or 01 3C. The field holds 16 bits, so the payload
    // may not exceed 65533 bytes.
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
           payload;
}

// The explicit length of 6 keeps both NULs of the identifier; a string built from the bare literal
// would stop at the first.
std::string Exif(const std::string& tiff) { return Segment(0xE1, std::string("Exif\0\0", 6) + tiff); }

struct ExifCase {
    const char* name;
    std::string segments;
    Orientation expected;
};

TEST(SourceTagsReader, ExifOrientationAndItsDamage) {
    const std::string plain = ReadBytes(Fixture("jpeg/baseline.jpg"));
    // The untouched file must read as Normal, or the cases below could not tell an ignored tag
    // from one the file had all along.
    ASSERT_EQ(Tags(plain).orientation, Orientation::Normal);
    // Most cases carry the value 6 and break one thing around it, so a reader that missed the
    // damage would answer Rotate90 instead of Normal. "Cut short" keeps 14 bytes, ending 4 bytes
    // into the entry, before its count and value.
    const std::vector<ExifCase> cases = {
        {"little-endian 6", Exif(TiffBlock(true, 274, 3, 1, 6)), Orientation::Rotate90},
        {"big-endian 8", Exif(TiffBlock(false, 274, 3, 1, 8)), Orientation::Rotate270},
        {"a LONG value", Exif(TiffBlock(true, 274, 4, 1, 3)), Orientation::Rotate180},
        {"value 0", Exif(TiffBlock(true, 274, 3, 1, 0)), Orientation::Normal},
        {"value 9", Exif(TiffBlock(true, 274, 3, 1, 9)), Orientation::Normal},
        {"two values", Exif(TiffBlock(true, 274, 3, 2, 6)), Orientation::Normal},
        {"ASCII", Exif(TiffBlock(true, 274, 2, 1, '6')), Orientation::Normal},
        {"an unknown type", Exif(TiffBlock(true, 274, 99, 1, 6)), Orientation::Normal},
        {"directory past the end", Exif(TiffBlock(true, 274, 3, 1, 6, 0x7FFFFFF0)), Orientation::Normal},
        {"directory in the header", Exif(TiffBlock(true, 274, 3, 1, 6, 0)), Orientation::Normal},
        {"more entries than bytes", Exif(TiffBlock(true, 274, 3, 1, 6, 8, 0xFFFF)), Orientation::Normal},
        {"another tag", Exif(TiffBlock(true, 273, 3, 1, 6)), Orientation::Normal},
        {"no TIFF header", Exif("XX\x2A\0\x08\0\0\0"), Orientation::Normal},
        {"cut short", Exif(TiffBlock(true, 274, 3, 1, 6).substr(0, 14)), Orientation::Normal},
        {"not Exif", Segment(0xE1, "http://ns.adobe.com/xap/1.0/\0" + TiffBlock(true, 274, 3, 1, 6)), Orientation::Normal},
        {"the first Exif block counts", Exif(TiffBlock(true, 274, 3, 1, 6)) + Exif(TiffBlock(true, 274, 3, 1, 8)),
         Orientation::Rotate90},
        {"a segment longer than the file", std::string("\xFF\xE1\xFF\xF0" "Exif\0\0", 10) + TiffBlock(true, 274, 3, 1, 6),
         Orientation::Normal},
    };
    for (const ExifCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tags(WithSegments(plain, c.segments)).orientation, c.expected);
    }
}

// Whatever the tags, a file whose pixels decode converts.
TEST_F(Orientations, DamagedTagsNeverFailAConversion) {
    const std::string plain = ReadBytes(Fixture("jpeg/baseline.jpg"));
    // The last one is a profile chunk numbered 2 out of 1, with filler in place of a profile.
    // Exif("II") stops after the byte order mark.
    const std::vector<std::string> damaged = {
        Exif(TiffBlock(true, 274, 3, 1, 9)), Exif(TiffBlock(true, 274, 3, 1, 6, 0x7FFFFFF0)),
        Exif(TiffBlock(true, 274, 3, 1, 6, 8, 0xFFFF)), Exif("II"),
        Segment(0xE2, std::string("ICC_PROFILE\0\x02\x01", 14) + std::string(200, 'x')),
    };
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        WriteFile("damaged.jpg", WithSegments(plain, damaged[i]));
        EXPECT_NO_THROW(qvl::SaveImageAsIcon(factory_, W(dir_ / "damaged.jpg"), qvl::IconRequest{{16, 32}}));
    }
}

// An ICC profile's bytes: its declared length first, the rest filler.
std::string Profile(std::size_t size, char fill = 'p') {
    // An ICC profile opens with its total size, high byte first: 300 becomes 00 00 01 2C. Cutting
    // the string afterwards leaves that size in place, which gives a profile shorter than it says.
    // `size` must be at least 4.
    std::string p(size, fill);
    p[0] = static_cast<char>(size >> 24);
    p[1] = static_cast<char>(size >> 16);
    p[2] = static_cast<char>(size >> 8);
    p[3] = static_cast<char>(size);
    return p;
}

// A profile too big for one segment is spread over several. After the 12-byte identifier, NUL
// included, come the chunk's number, counted from 1, and the total, one byte each.
std::string IccChunk(int sequence, int count, const std::string& part) {
    return Segment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(sequence) + static_cast<char>(count) + part);
}

struct ProfileCase {
    const char* name;
    std::string file;
    std::string expected;  // empty: no profile
};

std::string PngChunk(const std::string& type, const std::string& data) {
    std::string c;
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    c += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    c += type + data;
    // The CRC covers the type and the data but not the length, hence the start at byte 4 and the 4
    // added to the size. `type` must be four characters long for this to hold.
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(4 + data.size())));
    c += {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
    return c;
}

std::string Deflated(const std::string& data) {
    // `size` goes in as the room available, the worst case for this input, and comes back as the
    // bytes used. The string is then cut to that, or padding would trail the stream.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

// `file` (a PNG) with `chunks` inserted after its IHDR.
std::string WithChunks(const std::string& file, const std::string& chunks) {
    // IHDR ends at byte 33: 8 of signature, then 4 of length, 4 of type, 13 of data and 4 of CRC.
    // A profile chunk has to stand before the image data to count.
    return file.substr(0, 33) + chunks + file.substr(33);
}

TEST(SourceTagsReader, EmbeddedProfilesAndTheirDamage) {
    const std::string jpeg = ReadBytes(Fixture("jpeg/baseline.jpg"));
    const std::string png = ReadBytes(Fixture("png/rgb8.png"));
    // Confirms the layout that the fixed offset in WithChunks relies on.
    ASSERT_EQ(png.substr(12, 4), "IHDR");
    const std::string profile = Profile(300);
    // The five bytes are the profile's name "icc", its terminating NUL and compression method 0;
    // the zlib stream follows.
    const std::string iccp = PngChunk("iCCP", std::string("icc\0\0", 5) + Deflated(profile));
    std::string badCrc = iccp;
    // Flips one bit of the stored CRC only. The profile itself still inflates correctly, so
    // nothing but the CRC check can reject it.
    badCrc[badCrc.size() - 1] ^= 1;
    const std::vector<ProfileCase> cases = {
        {"JPEG, one chunk", WithSegments(jpeg, IccChunk(1, 1, profile)), profile},
        {"JPEG, two chunks out of order",
         WithSegments(jpeg, IccChunk(2, 2, profile.substr(100)) + IccChunk(1, 2, profile.substr(0, 100))), profile},
        {"JPEG, a chunk missing", WithSegments(jpeg, IccChunk(1, 2, profile.substr(0, 100))), ""},
        {"JPEG, a chunk twice",
         WithSegments(jpeg, IccChunk(1, 2, profile.substr(0, 100)) + IccChunk(1, 2, profile.substr(0, 100))), ""},
        {"JPEG, counts that disagree",
         WithSegments(jpeg, IccChunk(1, 2, profile.substr(0, 100)) + IccChunk(2, 3, profile.substr(100))), ""},
        {"JPEG, chunk 0", WithSegments(jpeg, IccChunk(0, 1, profile)), ""},
        {"JPEG, shorter than it says", WithSegments(jpeg, IccChunk(1, 1, profile.substr(0, 200))), ""},
        {"JPEG, too short for a profile", WithSegments(jpeg, IccChunk(1, 1, Profile(64))), ""},
        {"PNG iCCP", WithChunks(png, iccp), profile},
        {"PNG iCCP with a bad CRC", WithChunks(png, badCrc), ""},
        {"PNG iCCP not deflated", WithChunks(png, PngChunk("iCCP", std::string("icc\0\0", 5) + profile)), ""},
        {"PNG iCCP without a name", WithChunks(png, PngChunk("iCCP", std::string("\0\0", 2) + Deflated(profile))), ""},
        {"PNG iCCP that inflates beyond the cap",
         WithChunks(png, PngChunk("iCCP", std::string("icc\0\0", 5) + Deflated(Profile(qvl::kMaxIccProfileBytes + 1)))),
         ""},
        {"TIFF tag 34675", ReadBytes(Fixture("orientation/o1.tif")), ""},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const qvl::SourceTags tags = Tags(c.file);
        // An empty expectation means the reader must drop the profile altogether rather than
        // return the part it could collect.
        EXPECT_EQ(std::string(tags.iccProfile.begin(), tags.iccProfile.end()), c.expected);
    }
}

TEST(SourceTagsReader, TiffProfileAndPngColourChunks) {
    // A TIFF whose one entry is a profile placed after the directory.
    const std::string profile = Profile(160);
    // Offset 26 is where TiffBlock ends, so the entry points exactly at the appended profile.
    std::string tiff = TiffBlock(true, 34675, 7, static_cast<std::uint32_t>(profile.size()), 26) + profile;
    const std::vector<std::uint8_t> read = Tags(tiff).iccProfile;
    EXPECT_EQ(std::string(read.begin(), read.end()), profile);
    // The count is now 161 with only 160 bytes left after offset 26. A profile that overruns by a
    // single byte is dropped, not shortened.
    tiff = TiffBlock(true, 34675, 7, static_cast<std::uint32_t>(profile.size()) + 1, 26) + profile;  // runs past the end
    EXPECT_TRUE(Tags(tiff).iccProfile.empty());

    const std::string png = ReadBytes(Fixture("png/rgb8.png"));
    std::string chrm;
    for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
        chrm += {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    // Gamma and chromaticities are stored as integers scaled by 100000: 00 00 B1 8F is 45455, or
    // 0.45455. The reader is expected to return them unscaled.
    const qvl::SourceTags tags = Tags(WithChunks(png, PngChunk("sRGB", std::string(1, '\0')) +
                                                          PngChunk("gAMA", std::string("\0\0\xB1\x8F", 4)) +
                                                          PngChunk("cHRM", chrm)));
    EXPECT_TRUE(tags.png.srgb);
    EXPECT_TRUE(tags.png.hasGamma);
    EXPECT_EQ(tags.png.gamma, 45455u);
    EXPECT_TRUE(tags.png.hasChromaticities);
    EXPECT_EQ(tags.png.chromaticities[0], 31270u);
    EXPECT_EQ(tags.png.chromaticities[7], 6000u);
    // Chunks after the image data are not colour information for it.
    const std::string after = png.substr(0, png.size() - 12) + PngChunk("sRGB", std::string(1, '\0')) + png.substr(png.size() - 12);
    // The 12 bytes split off above are the closing IEND chunk: length, type and CRC without data.
    // The sRGB chunk thus lies behind the image data but still inside the file, and must have no
    // effect.
    EXPECT_FALSE(Tags(after).png.srgb);
}

}  // namespace
