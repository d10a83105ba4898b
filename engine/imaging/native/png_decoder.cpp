// PNG decoding over libpng: every colour type and bit depth becomes
// straight BGRA. Non-interlaced images stream row by row; Adam7 needs
// the whole image, so it is decoded at the first row request.
//
// The common images (not interlaced; grey, grey + alpha, RGB or RGBA at 8
// or 16 bits; no tRNS) of up to kDirectBytes take the direct path instead
// (png_direct.h): libpng inflates through zlib a row at a time and
// unfilters byte by byte, which made these 2-3x slower to decode than
// libdeflate on the whole stream and an unfilter a pixel at a time. libpng
// still reads the header. Whenever the direct path meets anything it does
// not expect it gives up before a row is delivered, and libpng decodes the
// rows from where it stood, so a damaged file fails as libpng fails it.
//
// libpng reports errors by longjmp. Every call into it goes through one of
// the small functions below that set the jump target; they keep nothing with
// a destructor alive, so the jump skips no clean-up.

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/imaging/native/codecs.h"
#include "engine/imaging/native/png_direct.h"
#include "engine/imaging/pixels.h"

namespace qvl::native {
namespace {

constexpr std::size_t kSignatureSize = 8;

// The most a direct decode holds (the whole filtered image): 2048 x 2048 of
// RGBA, 2 Mpx of 16-bit RGB. While it is inflated a job also holds the file
// and, when the data is in several IDAT chunks, a joined copy of them:
// about three times this at worst, where libpng streaming holds the file
// only. Larger images stream through libpng.
constexpr std::uint64_t kDirectBytes = std::uint64_t{24} << 20;

// What libpng's callbacks reach through their user pointers. Plain data only.
struct PngInput {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    bool outOfMemory = false;
};

void ReadFromMemory(png_structp png, png_bytep out, std::size_t length) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    // A file cut short is an error, never zero-filled data.
    if (length > in->size - in->pos) png_error(png, "truncated");
    std::memcpy(out, in->data + in->pos, length);
    in->pos += length;
}

[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void OnPngWarning(png_structp, png_const_charp) {}  // libpng would print them

png_voidp AllocateForPng(png_structp png, png_alloc_size_t size) {
    void* p = std::malloc(size);
    if (p == nullptr) static_cast<PngInput*>(png_get_mem_ptr(png))->outOfMemory = true;
    return p;
}

void FreeForPng(png_structp, png_voidp p) { std::free(p); }

bool ReadInfo(png_structp png, png_infop info) noexcept {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    // Our own budget decides the size, not libpng's default 1e6 limit.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Only IHDR, PLTE, tRNS and IDAT matter. Everything else (colour profiles,
    // gamma, text) is skipped unread: colours are taken as stored, and no
    // compressed metadata is inflated or kept.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    return true;
}

// Asks libpng for 8-bit BGRA whatever is stored. Returns the pass count, or
// 0 on error. This allocates libpng's row buffers, so the size is checked first.
int SetUpTransforms(png_structp png, png_infop info) noexcept {
    if (setjmp(png_jmpbuf(png)) != 0) return 0;
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (hasTrns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);  // rounds; stripping would truncate
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !hasTrns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return passes;
}

// `clear`: the image has alpha, whose transparent pixels keep no colour.
bool ReadRows(png_structp png, std::uint8_t* dst, std::size_t stride, std::uint32_t count, std::uint32_t width,
              bool clear) noexcept {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    for (std::uint32_t y = 0; y < count; ++y) {
        std::uint8_t* row = dst + y * stride;
        png_read_row(png, row, nullptr);
        if (clear) ClearTransparent(row, width);
    }
    return true;
}

// Each pass fills in its pixels of rows already holding the earlier passes'.
bool ReadInterlaced(png_structp png, std::uint8_t* dst, std::size_t stride, std::uint32_t height,
                    int passes) noexcept {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < height; ++y) png_read_row(png, dst + y * stride, nullptr);
    return true;
}

class PngFrame final : public DecodedFrame {
public:
    PngFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, bool mayGoDirect)
        : file_(file), keepAlive_(std::move(keepAlive)), mayGoDirect_(mayGoDirect) {
        input_.data = file.data();
        input_.size = file.size();
    }
    ~PngFrame() override {
        if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
    }
    PngFrame(const PngFrame&) = delete;
    PngFrame& operator=(const PngFrame&) = delete;

    HRESULT open() {
        png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning, &input_,
                                        AllocateForPng, FreeForPng);
        if (png_ == nullptr) return status::outOfMemory;
        info_ = png_create_info_struct(png_);
        if (info_ == nullptr) return status::outOfMemory;
        png_set_read_fn(png_, &input_, ReadFromMemory);
        if (!ReadInfo(png_, info_)) return failure(status::badHeader);

        const std::uint32_t width = png_get_image_width(png_, info_);
        const std::uint32_t height = png_get_image_height(png_, info_);
        HRESULT hr = CheckFrameSize(width, height);
        if (Failed(hr)) return hr;
        // libpng keeps two rows of up to 8 bytes a pixel: the budget holds
        // for them too, whatever the height.
        if (std::uint64_t{width} * 16u > kMaxFramePixels * 4u) return status::imageSizeOutOfRange;

        const bool hasTrns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
        alpha_ = (png_get_color_type(png_, info_) & PNG_COLOR_MASK_ALPHA) != 0 || hasTrns;
        layout_ = {width, height, png_get_color_type(png_, info_), png_get_bit_depth(png_, info_)};
        direct_ = mayGoDirect_ && !hasTrns && png_get_interlace_type(png_, info_) == PNG_INTERLACE_NONE &&
                          PngDirectDecodes(layout_) && PngDirectBytes(layout_) <= kDirectBytes
                      ? Direct::untried
                      : Direct::no;
        passes_ = SetUpTransforms(png_, info_);
        if (passes_ == 0) return failure(status::badHeader);
        if (png_get_rowbytes(png_, info_) != std::size_t{width} * 4u) return status::unsupportedPixelFormat;
        width_ = width;
        height_ = height;
        return status::ok;
    }

private:
    // A failure sticks: after a longjmp libpng's state is undefined.
    HRESULT readRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        if (direct_ == Direct::untried) {
            direct_ = Direct::no;
            try {
                if (directRows_.inflate(file_, layout_)) {
                    direct_ = Direct::yes;
                    // Everything left is in the inflated image: the file
                    // need not stay beside it (libpng reads no more).
                    file_ = {};
                    input_ = {};
                    keepAlive_.reset();
                }
            } catch (const std::bad_alloc&) {
                // libpng streams in less memory.
            }
        }
        if (direct_ == Direct::yes) {
            directRows_.rows(count, dst, stride);
            return status::ok;
        }
        if (passes_ == 1) {
            if (!ReadRows(png_, dst, stride, count, width_, alpha_)) return failure(status::badImage);
            return status::ok;
        }
        if (nextRow_ == 0 && count == height_) {
            // The whole image in one call: Adam7 can work in the caller's buffer.
            if (!ReadInterlaced(png_, dst, stride, height_, passes_)) return failure(status::badImage);
            if (alpha_)
                for (std::uint32_t y = 0; y < height_; ++y) ClearTransparent(dst + y * stride, width_);
            return status::ok;
        }
        if (nextRow_ == 0) {
            try {
                image_.resize(rowBytes() * height_);
            } catch (const std::bad_alloc&) {
                return status::outOfMemory;
            }
            if (!ReadInterlaced(png_, image_.data(), rowBytes(), height_, passes_)) return failure(status::badImage);
            if (alpha_)
                for (std::uint32_t y = 0; y < height_; ++y) ClearTransparent(image_.data() + y * rowBytes(), width_);
        }
        for (std::uint32_t y = 0; y < count; ++y)
            std::memcpy(dst + y * stride, image_.data() + (nextRow_ + y) * rowBytes(), rowBytes());
        if (nextRow_ + count == height_) std::vector<std::uint8_t>().swap(image_);  // done with it
        return status::ok;
    }

    std::size_t rowBytes() const noexcept { return std::size_t{width_} * 4u; }
    // A failed allocation inside libpng is reported as such, not as damage.
    HRESULT failure(HRESULT damaged) const noexcept {
        return input_.outOfMemory ? status::outOfMemory : damaged;
    }

    enum class Direct : std::uint8_t { no, untried, yes };
    ByteSpan file_;
    PngInput input_;
    std::shared_ptr<const void> keepAlive_;
    const bool mayGoDirect_;
    Direct direct_ = Direct::no;
    PngLayout layout_;
    PngDirect directRows_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int passes_ = 0;
    bool alpha_ = false;  // stored alpha or tRNS: pixels that may be transparent
    std::vector<std::uint8_t> image_;  // the decoded Adam7 image, when rows are taken in parts
};

}  // namespace

namespace {

HRESULT OpenPng(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame,
                bool mayGoDirect) {
    if (file.size() < kSignatureSize || png_sig_cmp(file.data(), 0, kSignatureSize) != 0)
        return status::componentNotFound;
    return OpenFrame<PngFrame>(frame, file, std::move(keepAlive), mayGoDirect);
}

}  // namespace

HRESULT OpenPngFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame) {
    return OpenPng(file, std::move(keepAlive), frame, true);
}

HRESULT OpenPngFrameThroughLibpng(ByteSpan file, std::shared_ptr<const void> keepAlive,
                                  std::shared_ptr<iBitmapSource>& frame) {
    return OpenPng(file, std::move(keepAlive), frame, false);
}

}  // namespace qvl::native
