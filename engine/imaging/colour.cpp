#include "engine/imaging/colour.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <new>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/imaging/pixels.h"

namespace qvl {
namespace {

// Each conversion has its own context, profiles and transform, so
// conversions running at once on the pool share nothing of Little CMS's.
struct ContextDeleter {
    void operator()(cmsContext context) const noexcept { cmsDeleteContext(context); }
};
struct ProfileDeleter {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};
using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;
using Profile = std::unique_ptr<void, ProfileDeleter>;
using Transform = std::unique_ptr<void, TransformDeleter>;

// Perceptual where the profile has it, else relative colorimetric (which
// every profile has). For matrix/TRC profiles, which every RGB profile of a
// camera, phone or editor is, Little CMS makes the two the same; for table
// profiles, as CMYK print profiles are, perceptual is the table made for
// showing pictures, and what viewers use (Firefox, Chromium, ImageMagick).
cmsUInt32Number IntentFor(cmsHPROFILE profile) {
    return cmsIsIntentSupported(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT) ? INTENT_PERCEPTUAL
                                                                               : INTENT_RELATIVE_COLORIMETRIC;
}

// PNG's own sRGB fallback: encoders are told to write gAMA 1/2.2 and sRGB's
// chromaticities beside an sRGB chunk, and many write them without it (our
// own PNG fixtures from ImageMagick do). Those mean sRGB, so such files stay
// as they were. The gamma test is the one Chromium and libpng use (within
// 5 %); the chromaticities may be rounded to two places.
bool DescribesSrgb(const PngColourChunks& png) {
    const double gamma = png.gamma / 100000.0;
    if (std::fabs(gamma * 2.2 - 1.0) >= 0.05) return false;
    constexpr std::uint32_t kSrgb[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    for (int i = 0; i < 8; ++i)
        if (std::abs(static_cast<long>(png.chromaticities[i]) - static_cast<long>(kSrgb[i])) > 1000) return false;
    return true;
}

// A profile from a PNG's gAMA and cHRM, as Chromium and Firefox build one:
// those primaries and white, and a pure power curve of 1 / gAMA.
cmsHPROFILE ProfileFromChunks(cmsContext context, const PngColourChunks& png) {
    if (png.gamma == 0) return nullptr;
    const double exponent = 100000.0 / png.gamma;
    if (exponent < 0.1 || exponent > 10.0) return nullptr;  // no real file means that
    double xy[8];
    for (int i = 0; i < 8; ++i) {
        xy[i] = png.chromaticities[i] / 100000.0;
        if (xy[i] > 1.0) return nullptr;
    }
    for (int i = 1; i < 8; i += 2)
        if (xy[i] <= 0.0) return nullptr;  // a y of 0 has no colour
    const cmsCIExyY white{xy[0], xy[1], 1.0};
    const cmsCIExyYTRIPLE primaries{{xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}, {xy[6], xy[7], 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(context, exponent);
    if (curve == nullptr) return nullptr;
    cmsToneCurve* const curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfileTHR(context, &white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;  // null for primaries that span no colours
}

// Whether an RGB profile is sRGB for our purpose: converting to sRGB moves
// no sample by more than two 8-bit levels, a difference no one sees (real
// sRGB profiles differ from Little CMS's own in their last digits: the
// common IEC 61966-2.1 one puts pure green 1.4 levels of red away), so such
// files keep the bytes they always gave. Tested on every level of grey and
// of each primary alone, which fixes a matrix/TRC profile's curves and
// matrix, and on a coarse cube for the others.
bool IsSrgb(cmsContext context, cmsHPROFILE profile, cmsHPROFILE srgb, cmsUInt32Number intent) {
    const Transform check(cmsCreateTransformTHR(context, profile, TYPE_RGB_16, srgb, TYPE_RGB_16, intent, 0));
    if (!check) return false;
    std::vector<cmsUInt16Number> samples;
    for (std::uint32_t v = 0; v < 256; ++v) {
        const auto s = static_cast<cmsUInt16Number>(v * 257u);
        const cmsUInt16Number ramps[4][3] = {{s, s, s}, {s, 0, 0}, {0, s, 0}, {0, 0, s}};
        for (const auto& rgb : ramps) samples.insert(samples.end(), rgb, rgb + 3);
    }
    constexpr std::uint32_t kCube[] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    for (std::uint32_t r : kCube)
        for (std::uint32_t g : kCube)
            for (std::uint32_t b : kCube) {
                const cmsUInt16Number rgb[3] = {static_cast<cmsUInt16Number>(r * 257u),
                                                static_cast<cmsUInt16Number>(g * 257u),
                                                static_cast<cmsUInt16Number>(b * 257u)};
                samples.insert(samples.end(), rgb, rgb + 3);
            }
    std::vector<cmsUInt16Number> out(samples.size());
    cmsDoTransform(check.get(), samples.data(), out.data(), static_cast<cmsUInt32Number>(samples.size() / 3));
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(static_cast<int>(out[i]) - static_cast<int>(samples[i])) > 2 * 257) return false;
    return true;
}

enum class Kind {
    Rgb,   // BGRA to BGRA, alpha copied
    Ink,   // the frame's inks to BGRA, opaque
    Grey,  // a grey profile: its curve on each channel (curves_)
};

using GreyCurves = std::array<std::array<std::uint8_t, 256>, 3>;  // B, G, R

class SrgbStage final : public iBitmapSource {
public:
    SrgbStage(std::shared_ptr<iBitmapSource> source, Context context, Transform transform, Kind kind,
              const GreyCurves& curves = {})
        : source_(std::move(source)), context_(std::move(context)), transform_(std::move(transform)), kind_(kind),
          curves_(curves) {}

    HRESULT getSize(std::uint32_t& width, std::uint32_t& height) override { return source_->getSize(width, height); }
    HRESULT getPixelFormat(PixelFormat& format) override {
        format = PixelFormat::Bgra32;
        return status::ok;
    }
    HRESULT setMinimumSize(std::uint32_t width, std::uint32_t height) override {
        return source_->setMinimumSize(width, height);
    }
    HRESULT copyNextRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        // The source checks the arguments and keeps its own failures.
        HRESULT hr = source_->copyNextRows(count, dst, stride);
        if (Failed(hr) || count == 0) return hr;
        std::uint32_t width = 0, height = 0;
        hr = source_->getSize(width, height);
        if (Failed(hr)) return hr;
        if (kind_ != Kind::Grey)
            // In place: Little CMS reads each pixel whole before it writes it.
            cmsDoTransformLineStride(transform_.get(), dst, dst, width, count, static_cast<cmsUInt32Number>(stride),
                                     static_cast<cmsUInt32Number>(stride), 0, 0);
        for (std::uint32_t y = 0; y < count; ++y) {
            std::uint8_t* row = dst + y * stride;
            switch (kind_) {
            case Kind::Rgb:
                ClearTransparent(row, width);
                break;
            case Kind::Ink:
                for (std::uint32_t x = 0; x < width; ++x) row[x * 4u + 3u] = 255;  // the black ink's byte
                break;
            case Kind::Grey:
                for (std::uint32_t x = 0; x < width; ++x, row += 4)
                    for (int c = 0; c < 3; ++c) row[c] = curves_[c][row[c]];
                break;
            }
        }
        return status::ok;
    }

private:
    std::shared_ptr<iBitmapSource> source_;
    Context context_;  // outlives the transform, destroyed after it
    Transform transform_;
    Kind kind_;
    GreyCurves curves_;
};

// The stage for `source`, or null when there is nothing to convert.
std::shared_ptr<SrgbStage> StageFor(const std::shared_ptr<iBitmapSource>& source, const SourceTags& tags) {
    // An sRGB chunk says sRGB, whatever else the PNG holds (as Chromium reads it).
    if (tags.png.srgb) return nullptr;
    const bool chunks = tags.png.hasGamma && tags.png.hasChromaticities && !DescribesSrgb(tags.png);
    if (tags.iccProfile.empty() && !chunks) return nullptr;
    if (tags.iccProfile.size() > kMaxIccProfileBytes) return nullptr;

    Context context(cmsCreateContext(nullptr, nullptr));
    if (!context) throw std::bad_alloc();
    const Profile profile(!tags.iccProfile.empty()
                              ? cmsOpenProfileFromMemTHR(context.get(), tags.iccProfile.data(),
                                                         static_cast<cmsUInt32Number>(tags.iccProfile.size()))
                              : ProfileFromChunks(context.get(), tags.png));
    if (!profile) return nullptr;  // damaged: taken as none
    const cmsProfileClassSignature cls = cmsGetDeviceClass(profile.get());
    if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass) return nullptr;
    const Profile srgb(cmsCreate_sRGBProfileTHR(context.get()));
    if (!srgb) throw std::bad_alloc();
    const cmsUInt32Number intent = IntentFor(profile.get());

    switch (cmsGetColorSpace(profile.get())) {
    case cmsSigRgbData: {
        if (IsSrgb(context.get(), profile.get(), srgb.get(), intent)) return nullptr;
        Transform transform(cmsCreateTransformTHR(context.get(), profile.get(), TYPE_BGRA_8, srgb.get(), TYPE_BGRA_8,
                                                  intent, cmsFLAGS_COPY_ALPHA));
        if (!transform) return nullptr;
        return std::make_shared<SrgbStage>(source, std::move(context), std::move(transform), Kind::Rgb);
    }
    case cmsSigCmykData: {
        // Made before the frame is asked for its inks, so a profile that
        // fails here leaves the frame as it was. Evaluated in full for each
        // pixel: the tables Little CMS would otherwise resample a print
        // profile into (17 or 23 points an ink) miss its own answer by up
        // to 30 levels where the profile bends; ImageMagick's and other
        // floating-point users' answer is the full one. It costs about
        // 0.2 s a megapixel, on frames decoded no larger than the icon needs.
        Transform transform(cmsCreateTransformTHR(context.get(), profile.get(), TYPE_CMYK_8, srgb.get(), TYPE_BGRA_8,
                                                  intent, cmsFLAGS_NOOPTIMIZE));
        if (!transform) return nullptr;
        // A frame of colours holds no inks: the profile is not its own.
        if (Failed(source->requestInk())) return nullptr;
        return std::make_shared<SrgbStage>(source, std::move(context), std::move(transform), Kind::Ink);
    }
    case cmsSigGrayData: {
        // Frames are BGRA, so a grey image has its grey in each channel; the
        // profile's curve applied to each gives exactly its sRGB grey.
        const Transform transform(
            cmsCreateTransformTHR(context.get(), profile.get(), TYPE_GRAY_8, srgb.get(), TYPE_RGB_8, intent, 0));
        if (!transform) return nullptr;
        std::uint8_t grey[256], rgb[256 * 3];
        for (int v = 0; v < 256; ++v) grey[v] = static_cast<std::uint8_t>(v);
        cmsDoTransform(transform.get(), grey, rgb, 256);
        GreyCurves curves;
        bool identity = true;
        for (int v = 0; v < 256; ++v)
            for (int c = 0; c < 3; ++c) {
                curves[c][v] = rgb[v * 3 + (2 - c)];  // BGRA from RGB
                identity = identity && rgb[v * 3 + c] == v;
            }
        if (identity) return nullptr;
        return std::make_shared<SrgbStage>(source, std::move(context), Transform(), Kind::Grey, curves);
    }
    default:
        return nullptr;  // Lab, XYZ and the like describe no frame we decode
    }
}

}  // namespace

HRESULT ToSrgb(std::shared_ptr<iBitmapSource> source, const SourceTags& tags, std::shared_ptr<iBitmapSource>& result) {
    if (!source) return status::invalidArg;
    try {
        std::shared_ptr<SrgbStage> stage = StageFor(source, tags);
        if (stage)
            result = std::move(stage);
        else
            result = std::move(source);
    } catch (const std::bad_alloc&) {
        return status::outOfMemory;
    }
    return status::ok;
}

}  // namespace qvl
