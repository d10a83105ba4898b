// TIFF frames (first directory only) through libtiff's RGBA reader, which
// covers strips and tiles, the usual compressions, 1-16 bit samples, palette,
// grey, RGB, CMYK, YCbCr and separate planes, rows as stored. We pull
// it in bands of whole strips or tile rows, so only a band is held at a time.

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <tiffio.h>

#include "engine/imaging/jpegscans.h"
#include "engine/imaging/native/codecs.h"
#include "engine/imaging/pixels.h"

namespace qvl::native {
namespace {

// No single libtiff allocation above the largest frame we would produce; a
// header claiming bigger strips or tiles fails instead of exhausting memory.
constexpr tmsize_t kTiffAllocLimit = static_cast<tmsize_t>(kMaxFramePixels * 4u);

// Bands are whole strips (or rows of tiles), at least this many rows, so a
// file of one-row strips does not cost one reader call a row.
constexpr std::uint32_t kMinBandRows = 16;

// Tiles larger than this must not be larger than the image they tile.
constexpr std::uint64_t kMaxTilePixels = std::uint64_t{1} << 22;

// The file's bytes as libtiff sees them, and what libtiff told us.
struct TiffInput {
    ByteSpan file;
    std::uint64_t position = 0;
    bool error = false;     // libtiff reported an error
    bool walking = false;   // the chain of directories is being followed
    bool damaged = false;   // a warning meant a damaged header: a loop, tags cut off
    bool decoding = false;  // pixels are being read
    bool dataLost = false;  // a warning while decoding meant missing pixels
};

TiffInput& InputOf(thandle_t handle) noexcept { return *static_cast<TiffInput*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    TiffInput& in = InputOf(handle);
    if (size <= 0 || in.position >= in.file.size()) return 0;
    const std::uint64_t left = in.file.size() - in.position;
    const std::uint64_t n = static_cast<std::uint64_t>(size) < left ? static_cast<std::uint64_t>(size) : left;
    std::memcpy(buffer, in.file.data() + in.position, static_cast<std::size_t>(n));
    in.position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    TiffInput& in = InputOf(handle);
    constexpr toff_t kFailed = static_cast<toff_t>(-1);
    std::uint64_t base = 0;
    switch (whence) {
    case SEEK_SET:
        in.position = offset;  // beyond the end is allowed; reads there give nothing
        return in.position;
    case SEEK_CUR:
        base = in.position;
        break;
    case SEEK_END:
        base = in.file.size();
        break;
    default:
        return kFailed;
    }
    // Relative moves arrive as two's complement in an unsigned offset.
    const auto delta = static_cast<std::int64_t>(offset);
    if (delta < 0 && static_cast<std::uint64_t>(-(delta + 1)) >= base) return kFailed;
    in.position = base + static_cast<std::uint64_t>(delta);
    return in.position;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) { return InputOf(handle).file.size(); }

// The bytes are already in memory; libtiff only reads through a mapping.
int MapProc(thandle_t handle, void** base, toff_t* size) {
    const TiffInput& in = InputOf(handle);
    *base = const_cast<std::uint8_t*>(in.file.data());
    *size = in.file.size();
    return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// Warnings libtiff's codecs give when a strip ends early or is damaged and
// the rest is filled in (fax lines, JPEG data), which we treat as failures.
bool LosesData(const char* text) noexcept {
    if (std::strstr(text, "Premature") != nullptr) return true;
    if (std::strstr(text, "Corrupt JPEG data") == nullptr) return false;
    // As for plain JPEG files: padding only matters before a restart marker.
    static constexpr char kPadding[] = "extraneous bytes before marker 0x";
    const char* marker = std::strstr(text, kPadding);
    if (marker == nullptr) return true;
    marker += sizeof kPadding - 1;
    return (marker[0] == 'd' || marker[0] == 'D') && marker[1] >= '0' && marker[1] <= '7';
}

int OnError(TIFF*, void* user, const char*, const char*, va_list) {
    if (user != nullptr) static_cast<TiffInput*>(user)->error = true;
    return 1;  // handled: libtiff must not fall back to printing it
}

int OnWarning(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* in = static_cast<TiffInput*>(user);
    if (in == nullptr) return 1;
    if (in->walking) in->damaged = true;  // libtiff stops at a loop and only warns
    if (format == nullptr) return 1;
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    // A tag whose values lie past the end of the file is dropped with a warning.
    if (std::strstr(text, "IO error") != nullptr) in->damaged = true;
    if (in->decoding && LosesData(text)) in->dataLost = true;
    return 1;
}

// A few libtiff paths still report through the process-wide handlers, whose
// default prints to stderr. Nothing else here uses libtiff, so silence them.
void SilenceGlobalHandlers() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(nullptr);
        TIFFSetWarningHandlerExt(nullptr);
    });
}

// libtiff's reader has no routine for 16-bit grey with alpha in one plane
// and would drop the alpha; its put hook lets this one take the place. It
// packs grey and alpha as the reader packs RGBA, alpha left as stored.
void PutGreyAlpha16(TIFFRGBAImage* img, std::uint32_t* cp, std::uint32_t, std::uint32_t, std::uint32_t w,
                    std::uint32_t h, std::int32_t fromskew, std::int32_t toskew, unsigned char* pp) {
    const bool inverted = img->photometric == PHOTOMETRIC_MINISWHITE;
    const auto* wp = reinterpret_cast<const std::uint16_t*>(pp);
    const auto to8 = [](std::uint32_t v) { return (v * 255u + 32767u) / 65535u; };
    for (; h > 0; --h) {
        for (std::uint32_t x = 0; x < w; ++x, wp += 2) {
            const std::uint32_t grey = to8(inverted ? 65535u - wp[0] : wp[0]);
            *cp++ = grey | (grey << 8) | (grey << 16) | (to8(wp[1]) << 24);
        }
        cp += toskew;
        wp += std::ptrdiff_t{fromskew} * 2;
    }
}

class TiffFrame final : public DecodedFrame {
public:
    TiffFrame(ByteSpan file, std::shared_ptr<const void> keepAlive) noexcept : keepAlive_(std::move(keepAlive)) {
        input_.file = file;
    }

    ~TiffFrame() override {
        if (begun_) TIFFRGBAImageEnd(&image_);
        if (tif_ != nullptr) TIFFClose(tif_);
    }

    TiffFrame(const TiffFrame&) = delete;
    TiffFrame& operator=(const TiffFrame&) = delete;

    HRESULT open() noexcept {
        SilenceGlobalHandlers();
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) return status::outOfMemory;
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kTiffAllocLimit);
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &input_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &input_);
        tif_ = TIFFClientOpenExt("tiff", "r", &input_, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                 UnmapProc, options);
        TIFFOpenOptionsFree(options);
        if (tif_ == nullptr || input_.error || input_.damaged) return status::badHeader;

        // Only the first image is decoded, but a chain of directories that
        // loops or points outside the file marks the file as damaged.
        input_.walking = true;
        TIFFNumberOfDirectories(tif_);
        input_.walking = false;
        if (input_.error || input_.damaged) return status::badHeader;

        std::uint32_t width = 0, height = 0;
        if (TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height) != 1)
            return status::badHeader;
        const HRESULT size = CheckFrameSize(width, height);
        if (Failed(size)) return size;

        std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_INT) return status::unsupportedPixelFormat;

        char message[1024] = {};
        if (TIFFRGBAImageOK(tif_, message) != 1) return status::unsupportedPixelFormat;
        if (TIFFRGBAImageBegin(&image_, tif_, 1, message) != 1) return status::unsupportedPixelFormat;
        begun_ = true;
        if (input_.error) return status::badHeader;
        // Rows come as stored, whatever the orientation tag says: turning
        // the frame upright is the pipeline's, the same for every format and
        // platform (the reader would only flip, never transpose).
        image_.orientation = ORIENTATION_TOPLEFT;
        image_.req_orientation = ORIENTATION_TOPLEFT;

        std::uint32_t unit = 0;
        std::uint64_t unitPixels = 0;  // of one strip or tile
        if (TIFFIsTiled(tif_)) {
            std::uint32_t tileWidth = 0;
            if (TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth) != 1 ||
                TIFFGetField(tif_, TIFFTAG_TILELENGTH, &unit) != 1 || tileWidth == 0)
                return status::badHeader;
            // libtiff allocates a whole tile to decode one, so a tiny image
            // must not claim giant tiles. Real writers use 16..2048 pixels.
            const std::uint64_t tile = std::uint64_t{tileWidth} * unit;
            const std::uint64_t covered = (std::uint64_t{width} + 15) / 16 * 16 * ((std::uint64_t{height} + 15) / 16 * 16);
            if (tile > kMaxTilePixels && tile > covered) return status::imageSizeOutOfRange;
            unitPixels = tile;
        } else {
            TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &unit);
            unitPixels = std::uint64_t{width} * (unit < height ? unit : height);
        }
        if (unit == 0) return status::badHeader;
        const HRESULT work = checkJpegScans(unitPixels);
        if (Failed(work)) return work;
        if (unit >= height) {
            bandRows_ = height;
        } else {
            const std::uint64_t units = (kMinBandRows + unit - 1) / unit;
            const std::uint64_t rows = units * unit;
            bandRows_ = rows < height ? static_cast<std::uint32_t>(rows) : height;
        }

        // The reader premultiplies unassociated alpha itself, except for grey
        // in one plane: 8-bit comes through as stored, and 16-bit would lose
        // its alpha altogether, so our own routine reads that one.
        const bool greyInOnePlane =
            image_.isContig && (image_.photometric == PHOTOMETRIC_MINISBLACK || image_.photometric == PHOTOMETRIC_MINISWHITE);
        const bool greyAlpha16 = greyInOnePlane && image_.alpha != 0 && image_.bitspersample == 16;
        if (greyAlpha16) {
            if (image_.samplesperpixel != 2) return status::unsupportedPixelFormat;
            image_.put.contig = PutGreyAlpha16;
        }
        // An extra sample of unspecified meaning beside RGB or CMYK is taken by
        // the reader as premultiplied alpha and passed through; the writers
        // that leave it unspecified store straight colour, so it is kept as is.
        std::uint16_t extraCount = 0;
        std::uint16_t* extraKinds = nullptr;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
        const bool unspecifiedAlpha = image_.alpha == EXTRASAMPLE_ASSOCALPHA && extraCount > 0 && extraKinds != nullptr &&
                                      extraKinds[0] == EXTRASAMPLE_UNSPECIFIED;
        // Unassociated alpha the reader premultiplies through its table at
        // 8 bits; made the identity, the table passes the straight colour on
        // for the resampler to premultiply at its own precision.
        const bool unassociated = image_.alpha == EXTRASAMPLE_UNASSALPHA && image_.UaToAa != nullptr;
        if (unassociated)
            for (std::uint32_t a = 0; a < 256u; ++a)
                for (std::uint32_t v = 0; v < 256u; ++v) image_.UaToAa[a * 256u + v] = static_cast<std::uint8_t>(v);
        straightAlpha_ = unspecifiedAlpha || unassociated || (greyInOnePlane && image_.alpha == EXTRASAMPLE_UNASSALPHA &&
                                              (image_.bitspersample == 8 || image_.bitspersample == 16) &&
                                              image_.samplesperpixel == 2);
        width_ = width;
        height_ = height;
        return status::ok;
    }

private:
    HRESULT readRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t y = nextRow_ + i;
            const std::uint32_t start = y / bandRows_ * bandRows_;
            if (!bandLoaded_ || start != bandStart_) {
                const HRESULT hr = loadBand(start);
                if (Failed(hr)) return hr;
            }
            const std::uint32_t bandRow = y - bandStart_;
            storeRow(band_.data() + std::size_t{bandRow} * width_, dst + std::size_t{i} * stride);
        }
        return status::ok;
    }

    HRESULT loadBand(std::uint32_t start) noexcept {
        if (band_.empty()) {
            try {
                band_.resize(std::size_t{bandRows_} * width_);
            } catch (const std::bad_alloc&) {
                return status::outOfMemory;
            }
        }
        const std::uint32_t rows = height_ - start < bandRows_ ? height_ - start : bandRows_;
        bandLoaded_ = false;
        image_.row_offset = static_cast<int>(start);  // below 2^28: the frame budget
        image_.col_offset = 0;
        input_.decoding = true;
        const int ok = TIFFRGBAImageGet(&image_, band_.data(), width_, rows);
        input_.decoding = false;
        if (ok != 1 || input_.error || input_.dataLost) return status::badImage;
        bandStart_ = start;
        bandLoaded_ = true;
        return status::ok;
    }

    // The reader packs R, G, B, A from the low byte up; colour is already
    // premultiplied except where straightAlpha_ says otherwise, and undone
    // here. Colour above alpha (a careless writer's associated alpha) comes
    // out at full strength.
    void storeRow(const std::uint32_t* src, std::uint8_t* dst) const noexcept {
        for (std::uint32_t x = 0; x < width_; ++x, dst += 4) {
            const std::uint32_t p = src[x];
            const auto r = static_cast<std::uint8_t>(TIFFGetR(p));
            const auto g = static_cast<std::uint8_t>(TIFFGetG(p));
            const auto b = static_cast<std::uint8_t>(TIFFGetB(p));
            const auto a = static_cast<std::uint8_t>(TIFFGetA(p));
            if (straightAlpha_ || a == 255) {
                StoreStraight(dst, r, g, b, a);
            } else {
                dst[0] = Unpremultiply(b, a);
                dst[1] = Unpremultiply(g, a);
                dst[2] = Unpremultiply(r, a);
                dst[3] = a;
            }
        }
    }

    // libtiff decodes each JPEG strip or tile on its own, a progressive one
    // scan by scan (up to 100 of them): all their scans together are held
    // to the budget of a JPEG file. Counting reads each one's bytes once;
    // strips that share bytes (a run of them pointing at one piece is
    // counted once) beyond the file's size would make counting itself the
    // bomb, and no writer makes them, so such a file is refused.
    HRESULT checkJpegScans(std::uint64_t unitPixels) const noexcept {
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
        if (compression != COMPRESSION_JPEG) return status::ok;
        const ByteSpan file = input_.file;
        const std::uint32_t units = TIFFIsTiled(tif_) ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
        std::uint64_t work = 0, read = 0;
        std::uint64_t lastOffset = 0, lastCount = 0, lastWork = 0;
        for (std::uint32_t i = 0; i < units; ++i) {
            const std::uint64_t offset = TIFFGetStrileOffset(tif_, i);
            if (offset >= file.size()) continue;  // libtiff finds nothing there
            const std::uint64_t count = std::min<std::uint64_t>(TIFFGetStrileByteCount(tif_, i), file.size() - offset);
            if (i == 0 || offset != lastOffset || count != lastCount) {
                read += count;
                if (read > file.size()) return status::badImage;
                JpegScanCounter scans;
                scans.feed(file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count)));
                // The JPEG's own size where it gives one: libtiff lets the last
                // strip's be taller than the strip.
                const std::uint64_t own = std::uint64_t{scans.width()} * scans.height();
                lastWork = ScanWork(scans.scans(), own != 0 ? own : unitPixels);
                lastOffset = offset;
                lastCount = count;
            }
            work = work + lastWork < work ? std::numeric_limits<std::uint64_t>::max() : work + lastWork;
        }
        return CheckScanWork(work);
    }

    TiffInput input_;
    std::shared_ptr<const void> keepAlive_;
    TIFF* tif_ = nullptr;
    TIFFRGBAImage image_{};
    bool begun_ = false;
    bool straightAlpha_ = false;
    std::uint32_t bandRows_ = 0;
    std::vector<std::uint32_t> band_;
    bool bandLoaded_ = false;
    std::uint32_t bandStart_ = 0;
};

bool IsTiff(ByteSpan file) noexcept {
    if (file.size() < 4) return false;
    const bool little = file[0] == 'I' && file[1] == 'I' && file[3] == 0 && (file[2] == 42 || file[2] == 43);
    const bool big = file[0] == 'M' && file[1] == 'M' && file[2] == 0 && (file[3] == 42 || file[3] == 43);
    return little || big;
}

}  // namespace

HRESULT OpenTiffFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame) {
    if (!IsTiff(file)) return status::componentNotFound;
    return OpenFrame<TiffFrame>(frame, file, std::move(keepAlive));
}

}  // namespace qvl::native
