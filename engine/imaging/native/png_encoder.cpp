// The PNG encoder of the Linux imaging layer: one frame, 8-bit RGBA (colour
// type 6) with straight alpha, written through the stream as libpng makes it.

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/imaging/native/codecs.h"
#include "engine/imaging/pixels.h"

namespace qvl::native {
namespace {

// What libpng's callbacks reach through their user pointers. Plain data only:
// libpng longjmps over it.
struct PngOutput {
    iStream* stream = nullptr;
    HRESULT writeStatus = status::ok;  // the first failing write's
    bool outOfMemory = false;
};

void WriteToStream(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    HRESULT hr = status::fail;
    try {
        hr = out->stream->write(data, length);
    } catch (const std::bad_alloc&) {
        hr = status::outOfMemory;
    } catch (...) {
        hr = status::fail;
    }
    if (Failed(hr)) {
        out->writeStatus = hr;
        png_error(png, "write failed");
    }
}

void FlushStream(png_structp) {}  // every write already went to the stream

[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void OnPngWarning(png_structp, png_const_charp) {}

png_voidp AllocateForPng(png_structp png, png_alloc_size_t size) {
    void* p = std::malloc(size);
    if (p == nullptr) static_cast<PngOutput*>(png_get_mem_ptr(png))->outOfMemory = true;
    return p;
}

void FreeForPng(png_structp, png_voidp p) { std::free(p); }

// The whole datastream, a row at a time through `row` (width * 4 bytes).
bool WritePng(png_structp png, png_infop info, const Bitmap& bitmap, std::uint8_t* row, int level) noexcept {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    if (level != kZlibDefault) png_set_compression_level(png, level);
    png_set_IHDR(png, info, bitmap.width(), bitmap.height(), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < bitmap.height(); ++y) {
        StraightRow(bitmap.row(y), row, bitmap.width(), bitmap.format(), ChannelOrder::Rgba);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

HRESULT Encode(iStream& stream, const Bitmap& bitmap, int level) {
    std::vector<std::uint8_t> row;
    try {
        row.resize(bitmap.stride());
    } catch (const std::bad_alloc&) {
        return status::outOfMemory;
    }
    PngOutput out;
    out.stream = &stream;
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning, &out,
                                                AllocateForPng, FreeForPng);
    if (png == nullptr) return status::outOfMemory;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return status::outOfMemory;
    }
    png_set_write_fn(png, &out, WriteToStream, FlushStream);
    const bool written = WritePng(png, info, bitmap, row.data(), level);
    png_destroy_write_struct(&png, &info);
    if (written) return status::ok;
    if (Failed(out.writeStatus)) return out.writeStatus;
    return out.outOfMemory ? status::outOfMemory : status::internalError;
}

}  // namespace

HRESULT EncodePngEntry(iStream& stream, const Bitmap& bitmap, int level) {
    if (level != kZlibDefault && (level < 0 || level > 9)) return status::invalidArg;
    return Encode(stream, bitmap, level);
}

namespace {

// What the encoder and its frame share.
struct EncoderState {
    enum class Stage { Fresh, Ready, FrameOut, FrameDone, Done };
    Stage stage = Stage::Fresh;
    std::shared_ptr<iStream> stream;
};

class PngFrameEncode final : public iFrameEncode {
public:
    explicit PngFrameEncode(std::shared_ptr<EncoderState> state) : state_(std::move(state)) {}

    HRESULT initialize() override {
        if (stage_ != Stage::Created) return status::wrongState;
        stage_ = Stage::Initialized;
        return status::ok;
    }
    HRESULT setPixelFormat(PixelFormat& format) override {
        if (stage_ != Stage::Initialized) return status::wrongState;
        format = PixelFormat::Bgra32;  // the only layout we write
        return status::ok;
    }
    HRESULT setSize(std::uint32_t width, std::uint32_t height) override {
        if (stage_ != Stage::Initialized) return status::wrongState;
        if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX)
            return status::invalidArg;
        width_ = width;
        height_ = height;
        return status::ok;
    }
    // The pixels are read at commit, so `bitmap` must live until then.
    HRESULT writeSource(const Bitmap& bitmap) override {
        if (stage_ != Stage::Initialized || width_ == 0) return status::wrongState;
        if (bitmap.format() != PixelFormat::Pbgra32 && bitmap.format() != PixelFormat::Bgra32)
            return status::invalidArg;
        if (bitmap.width() != width_ || bitmap.height() != height_ ||
            bitmap.byteSize() != bitmap.stride() * bitmap.height())
            return status::invalidArg;
        source_ = &bitmap;
        stage_ = Stage::Written;
        return status::ok;
    }
    HRESULT commit() override {
        if (stage_ != Stage::Written || state_->stage != EncoderState::Stage::FrameOut) return status::wrongState;
        const HRESULT hr = EncodePngEntry(*state_->stream, *source_, kZlibDefault);
        source_ = nullptr;
        if (Failed(hr)) {
            stage_ = Stage::Failed;
            return hr;
        }
        stage_ = Stage::Committed;
        state_->stage = EncoderState::Stage::FrameDone;
        return status::ok;
    }

private:
    enum class Stage { Created, Initialized, Written, Committed, Failed };
    std::shared_ptr<EncoderState> state_;
    Stage stage_ = Stage::Created;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    const Bitmap* source_ = nullptr;
};

class PngEncoder final : public iBitmapEncoder {
public:
    explicit PngEncoder(std::shared_ptr<EncoderState> state) : state_(std::move(state)) {}

    HRESULT initialize(std::shared_ptr<iStream> stream) override {
        if (state_->stage != EncoderState::Stage::Fresh) return status::wrongState;
        if (!stream) return status::invalidArg;
        state_->stream = std::move(stream);
        state_->stage = EncoderState::Stage::Ready;
        return status::ok;
    }
    HRESULT createNewFrame(std::shared_ptr<iFrameEncode>& frame) override {
        if (state_->stage != EncoderState::Stage::Ready) return status::wrongState;  // one frame only
        try {
            frame = std::make_shared<PngFrameEncode>(state_);
        } catch (const std::bad_alloc&) {
            return status::outOfMemory;
        }
        state_->stage = EncoderState::Stage::FrameOut;
        return status::ok;
    }
    HRESULT commit() override {
        if (state_->stage != EncoderState::Stage::FrameDone) return status::wrongState;
        state_->stage = EncoderState::Stage::Done;
        return status::ok;
    }

private:
    std::shared_ptr<EncoderState> state_;
};

}  // namespace

std::shared_ptr<iBitmapEncoder> CreatePngEncoder() {
    try {
        return std::make_shared<PngEncoder>(std::make_shared<EncoderState>());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace qvl::native
