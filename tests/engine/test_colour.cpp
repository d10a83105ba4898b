// The colour step on real decoded frames: what it converts matches what
// ImageMagick's Little CMS makes of the same file (tests/data/colour,
// make-fixtures.sh), what it must leave alone comes back as the very source,
// and no profile, however broken, fails a conversion.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/helper.h"
#include "engine/imaging/colour.h"
#include "tests/support/failure_check.h"

namespace {

using qvl::Bitmap;
using qvl::PixelFormat;
using qvl::SourceTags;

const std::string kColour = std::string(QVL_TEST_DATA) + "/colour/";

std::vector<std::uint8_t> ReadBytes(const std::string& name) {
    std::ifstream in(kColour + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

qvl::ImagingFactory Factory() {
    qvl::ImagingFactory factory;
    EXPECT_EQ(qvl::CreateImagingFactory(factory), qvl::status::ok);
    return factory;
}

// A fixture's frame 0, opened by this platform's decoders.
qvl::OpenedFrame Open(const std::string& name) {
    qvl::ImagingFactory factory = Factory();
    return qvl::OpenFirstFrame(factory, qvl::test::W(kColour + name));
}

// Every row of `source`, pulled `band` rows at a time.
Bitmap Pull(qvl::iBitmapSource& source, std::uint32_t band = 7) {
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(source.getSize(w, h), qvl::status::ok);
    PixelFormat format = PixelFormat::Unknown;
    EXPECT_EQ(source.getPixelFormat(format), qvl::status::ok);
    EXPECT_EQ(format, PixelFormat::Bgra32);
    Bitmap bitmap(w, h, PixelFormat::Bgra32);
    for (std::uint32_t y = 0; y < h; y += band) {
        const std::uint32_t rows = std::min(band, h - y);
        EXPECT_EQ(source.copyNextRows(rows, bitmap.row(y), bitmap.stride()), qvl::status::ok);
    }
    return bitmap;
}

Bitmap Decode(const std::string& name) { return Pull(*Open(name).frame); }

// `name` with `tags` through the step.
Bitmap Converted(const std::string& name, const SourceTags& tags, std::uint32_t band = 7) {
    qvl::OpenedFrame opened = Open(name);
    std::shared_ptr<qvl::iBitmapSource> result;
    EXPECT_EQ(qvl::ToSrgb(opened.frame, tags, result), qvl::status::ok);
    EXPECT_NE(result, nullptr);
    return result ? Pull(*result, band) : Bitmap();
}

SourceTags WithProfile(std::vector<std::uint8_t> profile) {
    SourceTags tags;
    tags.iccProfile = std::move(profile);
    return tags;
}

// gAMA (x 100000; 0 for none) and, when given, cHRM as the chunks hold them.
SourceTags WithChunks(std::uint32_t gamma, std::vector<std::uint32_t> chromaticities = {}) {
    SourceTags tags;
    tags.png.hasGamma = gamma != 0;
    tags.png.gamma = gamma;
    tags.png.hasChromaticities = chromaticities.size() == 8;
    for (std::size_t i = 0; i < chromaticities.size() && i < 8; ++i) tags.png.chromaticities[i] = chromaticities[i];
    return tags;
}

// The largest difference of any channel between two images of one size.
int MaxDifference(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.byteSize(); ++i)
        worst = std::max(worst, std::abs(int(a.data()[i]) - int(b.data()[i])));
    return worst;
}

bool SameAlpha(const Bitmap& a, const Bitmap& b) {
    for (std::size_t i = 3; i < a.byteSize(); i += 4)
        if (a.data()[i] != b.data()[i]) return false;
    return true;
}

bool TransparentHoldNoColour(const Bitmap& bitmap) {
    for (std::size_t i = 0; i < bitmap.byteSize(); i += 4)
        if (bitmap.data()[i + 3] == 0 && (bitmap.data()[i] | bitmap.data()[i + 1] | bitmap.data()[i + 2]) != 0)
            return false;
    return true;
}

const std::vector<std::uint32_t> kAdobePrimaries = {31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000};

struct Reference {
    const char* fixture;
    const char* profile;  // its embedded profile, also kept beside it; null: PNG chunks
    const char* reference;
};

// The tags as this platform's decoder reads them from the file.
SourceTags TagsOf(const std::string& name) {
    SourceTags tags;
    EXPECT_EQ(Open(name).decoder->getSourceTags(tags), qvl::status::ok);
    return tags;
}

TEST(ColourStep, ConvertsAsLittleCmsDoesWithinOneLevelAlphaUntouched) {
    const Reference cases[] = {
        {"p3.png", "display-p3.icc", "p3.ref.png"},
        {"adobe-rgb.png", "adobe-rgb.icc", "adobe-rgb.ref.png"},
        {"prophoto.png", "prophoto.icc", "prophoto.ref.png"},
        {"p3.jpg", "display-p3.icc", "p3-jpg.ref.png"},
        {"p3.webp", "display-p3.icc", "p3.ref.png"},
        {"cmyk.jpg", "cmyk.icc", "cmyk.ref.png"},
        {"grey-lstar.jpg", "grey-lstar.icc", "grey-lstar.ref.png"},
        {"chunks-linear-wide.png", nullptr, "chunks-linear-wide.ref.png"},
    };
    for (const Reference& c : cases) {
        SCOPED_TRACE(c.fixture);
        // What the file says, read by the decoder, is what the fixture was made with.
        const SourceTags tags = TagsOf(c.fixture);
        if (c.profile) {
            EXPECT_EQ(tags.iccProfile, ReadBytes(c.profile));
        } else {
            EXPECT_TRUE(tags.iccProfile.empty());
            EXPECT_EQ(tags.png.gamma, 100000u);
            EXPECT_TRUE(tags.png.hasChromaticities);
        }
        const Bitmap reference = Decode(c.reference);
        const Bitmap converted = Converted(c.fixture, tags);
        EXPECT_LE(MaxDifference(converted, reference), 1);
        const std::string name = c.fixture;
        if (name.ends_with(".png")) {
            // The reference differs from the pixels as stored, so this
            // checks a conversion happened.
            const Bitmap stored = Decode(c.fixture);
            EXPECT_GT(MaxDifference(stored, reference), 8);
            EXPECT_TRUE(SameAlpha(converted, stored));
            EXPECT_TRUE(TransparentHoldNoColour(converted));
        }
    }
}

TEST(ColourStep, RowsComeOutTheSameInAnyBands) {
    const SourceTags p3 = WithProfile(ReadBytes("display-p3.icc"));
    const SourceTags cmyk = WithProfile(ReadBytes("cmyk.icc"));
    for (const std::uint32_t band : {1u, 5u, 32u}) {
        SCOPED_TRACE(band);
        EXPECT_EQ(MaxDifference(Converted("p3.png", p3, band), Converted("p3.png", p3, 3)), 0);
        EXPECT_EQ(MaxDifference(Converted("cmyk.jpg", cmyk, band), Converted("cmyk.jpg", cmyk, 3)), 0);
    }
}

// Pixels in memory that say which frame size was asked of them, as a JPEG
// that may decode smaller for a small icon does.
class AskedSource final : public qvl::iBitmapSource {
public:
    explicit AskedSource(const Bitmap& bitmap) : rows_(bitmap) {}
    qvl::HRESULT getSize(std::uint32_t& w, std::uint32_t& h) override { return rows_.getSize(w, h); }
    qvl::HRESULT getPixelFormat(PixelFormat& format) override { return rows_.getPixelFormat(format); }
    qvl::HRESULT copyNextRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        return rows_.copyNextRows(count, dst, stride);
    }
    qvl::HRESULT setMinimumSize(std::uint32_t w, std::uint32_t h) override {
        asked = {w, h};
        return qvl::status::ok;
    }
    std::pair<std::uint32_t, std::uint32_t> asked{};

private:
    qvl::BitmapRowSource rows_;
};

TEST(ColourStep, PassesTheFrameSizeRequestOnToTheFrame) {
    const Bitmap stored = Decode("p3.png");
    auto source = std::make_shared<AskedSource>(stored);
    std::shared_ptr<qvl::iBitmapSource> result;
    ASSERT_EQ(qvl::ToSrgb(source, WithProfile(ReadBytes("display-p3.icc")), result), qvl::status::ok);
    ASSERT_NE(result, source);
    ASSERT_EQ(result->setMinimumSize(8, 6), qvl::status::ok);
    EXPECT_EQ(source->asked, std::make_pair(8u, 6u));
}

struct Untouched {
    const char* what;
    const char* fixture;
    SourceTags tags;
};

// What is sRGB already, or says nothing: the step hands back the frame itself,
// so the icon is byte for byte what it was before the step existed.
TEST(ColourStep, LeavesWhatIsSrgbOrUntaggedAsItIs) {
    SourceTags srgbChunkBeatsProfile = WithProfile(ReadBytes("display-p3.icc"));
    srgbChunkBeatsProfile.png.srgb = true;
    const Untouched cases[] = {
        {"no tags", "base.png", SourceTags{}},
        {"Little CMS's sRGB", "srgb-lcms.png", TagsOf("srgb-lcms.png")},
        {"Artifex's sRGB", "srgb-artifex.png", TagsOf("srgb-artifex.png")},
        {"IEC 61966-2.1's sRGB, colorants rounded", "srgb-iec.png", TagsOf("srgb-iec.png")},
        {"an sRGB chunk beside a P3 profile", "p3.png", srgbChunkBeatsProfile},
        {"gAMA 1/2.2 and sRGB's cHRM", "chunks-srgb.png", TagsOf("chunks-srgb.png")},
        {"gAMA 1/2.2 and cHRM rounded to two places", "chunks-srgb.png",
         WithChunks(45000, {31000, 33000, 64000, 33000, 30000, 60000, 15000, 6000})},
        {"gAMA alone", "gamma-only.png", TagsOf("gamma-only.png")},
        {"cHRM alone", "base.png", WithChunks(0, kAdobePrimaries)},
    };
    const Bitmap base = Decode("base.png");
    for (const Untouched& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.tags.png.srgb || c.tags.png.hasGamma || c.tags.png.hasChromaticities ||
                    !c.tags.iccProfile.empty() || std::string(c.what) == "no tags");
        qvl::OpenedFrame opened = Open(c.fixture);
        std::shared_ptr<qvl::iBitmapSource> result;
        ASSERT_EQ(qvl::ToSrgb(opened.frame, c.tags, result), qvl::status::ok);
        EXPECT_EQ(result, opened.frame);
        EXPECT_EQ(MaxDifference(Pull(*result), base), 0);
    }
}

std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> bytes, std::size_t at, const char* four) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(four[i]);
    return bytes;
}

std::vector<std::uint8_t> BigEndian(std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    return bytes;
}

struct Ignored {
    const char* what;
    std::vector<std::uint8_t> profile;
};

// A profile that cannot describe the frame is taken as none: the conversion
// goes on with the pixels as stored, and never fails.
TEST(ColourStep, IgnoresProfilesItCannotUse) {
    const std::vector<std::uint8_t> p3 = ReadBytes("display-p3.icc");
    ASSERT_GT(p3.size(), 300u);
    std::vector<std::uint8_t> huge = p3;
    huge.resize(qvl::kMaxIccProfileBytes + 1);
    const Ignored cases[] = {
        {"truncated to its header", {p3.begin(), p3.begin() + 128}},
        {"truncated to half", {p3.begin(), p3.begin() + p3.size() / 2}},
        {"a few bytes", {'a', 'c', 's', 'p'}},
        {"not a profile", std::vector<std::uint8_t>(600, 0x5A)},
        {"larger than the cap, valid at its start", huge},
        {"a tag count beyond its end", BigEndian(p3, 128, 100000)},
        // Tag 4 is rXYZ, which the conversion needs (make-profiles.c).
        {"a colorant's offset beyond its end", BigEndian(p3, 132 + 4 * 12 + 4, 1u << 24)},
        {"a colorant's size beyond its end", BigEndian(p3, 132 + 4 * 12 + 8, 1u << 24)},
        {"declares fewer bytes than its tags need", BigEndian(p3, 0, 300)},
        {"not 'acsp'", Patched(p3, 36, "xxxx")},
        {"CMYK, on a frame of colours", ReadBytes("cmyk.icc")},
        {"claims CMYK with RGB's tags", Patched(p3, 16, "CMYK")},
        {"of the Lab colour space", Patched(p3, 16, "Lab ")},
        {"an abstract profile", Patched(p3, 12, "abst")},
        {"a device link", Patched(p3, 12, "link")},
    };
    const Bitmap base = Decode("base.png");
    for (const Ignored& c : cases) {
        SCOPED_TRACE(c.what);
        qvl::OpenedFrame opened = Open("base.png");
        std::shared_ptr<qvl::iBitmapSource> result;
        ASSERT_EQ(qvl::ToSrgb(opened.frame, WithProfile(c.profile), result), qvl::status::ok);
        EXPECT_EQ(result, opened.frame);
        EXPECT_EQ(MaxDifference(Pull(*result), base), 0);
    }
}

TEST(ColourStep, AppliesToPixelsInMemory) {
    // Over a bitmap seen as a source (no decoder to ask for inks), as a
    // caller holding pixels already would use it.
    const Bitmap stored = Decode("p3.png");
    auto source = std::make_shared<qvl::BitmapRowSource>(stored);
    std::shared_ptr<qvl::iBitmapSource> result;
    ASSERT_EQ(qvl::ToSrgb(source, WithProfile(ReadBytes("display-p3.icc")), result), qvl::status::ok);
    EXPECT_LE(MaxDifference(Pull(*result), Decode("p3.ref.png")), 1);
    // A CMYK profile there is not the bitmap's.
    auto again = std::make_shared<qvl::BitmapRowSource>(stored);
    ASSERT_EQ(qvl::ToSrgb(again, WithProfile(ReadBytes("cmyk.icc")), result), qvl::status::ok);
    EXPECT_EQ(result, again);
}

}  // namespace
