// The imaging factory of the Windows layer: a thin adapter over the Windows
// Imaging Component for decoding and PNG encoding; the rest is FactoryBase's.
// Scaling is our resampler, and premultiplying happens only inside it, so a
// lossless source gives the same pixels here as on Linux.

#include <windows.h>
#include <wincodec.h>

#include <memory>
#include <new>
#include <vector>

#include "engine/imaging/decoder.h"
#include "engine/imaging/factorybase.h"
#include "engine/imaging/jpegscans.h"
#include "engine/imaging/pixels.h"
#include "engine/imaging/webp/webp_decoder.h"
#include "engine/imaging/wic/wic.h"
#include "foundation/win32/status.h"

namespace qvl::wic {
namespace {

const GUID* GuidOf(PixelFormat format) {
    switch (format) {
    case PixelFormat::Bgra32: return &GUID_WICPixelFormat32bppBGRA;
    case PixelFormat::Pbgra32: return &GUID_WICPixelFormat32bppPBGRA;
    default: return nullptr;
    }
}

PixelFormat FormatOf(const GUID& guid) {
    if (IsEqualGUID(guid, GUID_WICPixelFormat32bppBGRA)) return PixelFormat::Bgra32;
    if (IsEqualGUID(guid, GUID_WICPixelFormat32bppPBGRA)) return PixelFormat::Pbgra32;
    return PixelFormat::Unknown;
}

// Frame 0 of a decoder, delivered as straight BGRA like every frame of the
// Linux layer, fully transparent pixels cleared. The component converts to
// straight BGRA (exact for 8-bit sources); a frame stored premultiplied
// (some DDS) is taken as it is and undone with the rounding both platforms
// share.
class Frame final : public DecodedFrame {
public:
    Frame(Com<IWICImagingFactory> factory, Com<IWICBitmapFrameDecode> frame, std::uint32_t width,
          std::uint32_t height)
        : factory_(std::move(factory)), frame_(std::move(frame)) {
        width_ = width;
        height_ = height;
    }

    // The component hands out a CMYK JPEG's inks as 32bppCMYK, 0 for no
    // ink, its writer's inversion undone (as Windows and Wine both do).
    HRESULT requestInk() override {
        if (pixels_ || nextRow_ != 0) return status::wrongState;
        WICPixelFormatGUID own{};
        const HRESULT hr = frame_->GetPixelFormat(&own);
        if (Failed(hr)) return hr;
        if (!IsEqualGUID(own, GUID_WICPixelFormat32bppCMYK)) return status::notImplemented;
        format_ = PixelFormat::Cmyk32;
        return status::ok;
    }

private:
    // The component takes 32-bit strides and sizes; the whole frame is
    // decoded at the first call.
    HRESULT readRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4u;
        const std::uint64_t bytes = static_cast<std::uint64_t>(stride) * (count - 1) + rowBytes;
        if (stride > 0xFFFFFFFFu || bytes > 0xFFFFFFFFu) return status::invalidArg;
        if (!pixels_) {
            const HRESULT hr = decode();
            if (Failed(hr)) return hr;
        }
        const WICRect rows{0, static_cast<INT>(nextRow_), static_cast<INT>(width_), static_cast<INT>(count)};
        const HRESULT hr = pixels_->CopyPixels(&rows, static_cast<UINT>(stride), static_cast<UINT>(bytes), dst);
        if (Failed(hr)) return hr;
        if (format_ == PixelFormat::Cmyk32) return status::ok;  // the fourth byte is black ink
        for (std::uint32_t y = 0; y < count; ++y) {
            std::uint8_t* row = dst + y * stride;
            if (premultiplied_)
                StraightRow(row, row, width_, PixelFormat::Pbgra32, ChannelOrder::Bgra);
            else
                ClearTransparent(row, width_);
        }
        return status::ok;
    }

    // The whole frame, decoded and converted once, held by the component.
    HRESULT decode() {
        WICPixelFormatGUID own{};
        HRESULT hr = frame_->GetPixelFormat(&own);
        if (Failed(hr)) return hr;
        // A frame already premultiplied (some DDS) is undone by readRows.
        premultiplied_ = IsEqualGUID(own, GUID_WICPixelFormat32bppPBGRA);
        // Inks are taken as the frame holds them: Wine converts nothing to 32bppCMYK.
        Com<IWICBitmapSource> source;
        if (format_ == PixelFormat::Cmyk32) {
            hr = frame_->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(source.put()));
            if (Failed(hr)) return hr;
        } else {
            Com<IWICFormatConverter> converter;
            hr = factory_->CreateFormatConverter(converter.put());
            if (Failed(hr)) return hr;
            hr = converter->Initialize(frame_.get(),
                                       premultiplied_ ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA,
                                       WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeMedianCut);
            if (Failed(hr)) return hr;
            hr = converter->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(source.put()));
            if (Failed(hr)) return hr;
        }
        Com<IWICBitmap> bitmap;
        hr = factory_->CreateBitmapFromSource(source.get(), WICBitmapCacheOnLoad, bitmap.put());
        if (Failed(hr)) return hr;
        pixels_ = std::move(bitmap);
        frame_.reset();  // the bitmap holds its own copy
        return status::ok;
    }

    Com<IWICImagingFactory> factory_;
    Com<IWICBitmapFrameDecode> frame_;
    Com<IWICBitmap> pixels_;
    bool premultiplied_ = false;
};

class Decoder final : public FirstFrameDecoder {
public:
    Decoder(Com<IWICImagingFactory> factory, Com<IWICBitmapDecoder> decoder, SourceTags tags)
        : factory_(std::move(factory)), decoder_(std::move(decoder)), tags_(std::move(tags)) {}

    // Read from the file's bytes by the same reader as on Linux, not from
    // the component's metadata, so both platforms see the same tags.
    HRESULT getSourceTags(SourceTags& tags) override {
        tags = tags_;
        return status::ok;
    }

private:
    HRESULT openFirstFrame(std::shared_ptr<iBitmapSource>& frame) override {
        Com<IWICBitmapFrameDecode> decoded;
        HRESULT hr = decoder_->GetFrame(0, decoded.put());
        if (Failed(hr)) return hr;
        UINT width = 0, height = 0;
        hr = decoded->GetSize(&width, &height);
        if (Failed(hr)) return hr;
        // The same pixel budget as the Linux decoders, before anything is decoded.
        hr = CheckFrameSize(width, height);
        if (Failed(hr)) return hr;
        frame = std::make_shared<Frame>(factory_, std::move(decoded), width, height);
        return status::ok;
    }

    Com<IWICImagingFactory> factory_;
    Com<IWICBitmapDecoder> decoder_;
    SourceTags tags_;
};

class FrameEncode final : public iFrameEncode {
public:
    FrameEncode(Com<IWICImagingFactory> factory, Com<IWICBitmapFrameEncode> frame)
        : factory_(std::move(factory)), frame_(std::move(frame)) {}

    HRESULT initialize() override { return frame_->Initialize(nullptr); }

    HRESULT setPixelFormat(PixelFormat& format) override {
        const GUID* asked = GuidOf(format);
        WICPixelFormatGUID guid = asked != nullptr ? *asked : GUID_WICPixelFormat32bppPBGRA;
        const HRESULT hr = frame_->SetPixelFormat(&guid);
        if (Failed(hr)) return hr;
        // The encoder may settle on another format (Wine's and Windows' PNG
        // encoders store straight BGRA for a premultiplied request).
        settled_ = guid;
        const PixelFormat ours = FormatOf(guid);
        if (ours != PixelFormat::Unknown) format = ours;
        return status::ok;
    }

    HRESULT setSize(std::uint32_t width, std::uint32_t height) override { return frame_->SetSize(width, height); }

    HRESULT writeSource(const Bitmap& bitmap) override {
        const GUID* own = GuidOf(bitmap.format());
        if (own == nullptr) return status::unsupportedPixelFormat;
        if (bitmap.stride() > 0xFFFFFFFFu || bitmap.byteSize() > 0xFFFFFFFFu) return status::imageSizeOutOfRange;
        const Bitmap* pixels = &bitmap;
        const GUID* format = own;
        // Unpremultiplied here rather than by the component, with the same
        // rounding as the Linux encoder, so both write the same PNG pixels.
        Bitmap straight;
        if (bitmap.format() == PixelFormat::Pbgra32 && IsEqualGUID(settled_, GUID_WICPixelFormat32bppBGRA)) {
            try {
                straight = Bitmap(bitmap.width(), bitmap.height(), PixelFormat::Bgra32);
            } catch (const std::bad_alloc&) {
                return status::outOfMemory;
            }
            for (std::uint32_t y = 0; y < bitmap.height(); ++y)
                StraightRow(bitmap.row(y), straight.row(y), bitmap.width(), bitmap.format(), ChannelOrder::Bgra);
            pixels = &straight;
            format = &GUID_WICPixelFormat32bppBGRA;
        }
        Com<IWICBitmap> source;
        HRESULT hr = factory_->CreateBitmapFromMemory(
            pixels->width(), pixels->height(), *format, static_cast<UINT>(pixels->stride()),
            static_cast<UINT>(pixels->byteSize()), const_cast<BYTE*>(pixels->data()), source.put());
        if (Failed(hr)) return hr;
        return frame_->WriteSource(source.get(), nullptr);
    }

    HRESULT commit() override { return frame_->Commit(); }

private:
    Com<IWICImagingFactory> factory_;
    Com<IWICBitmapFrameEncode> frame_;
    WICPixelFormatGUID settled_ = GUID_WICPixelFormatUndefined;
};

class PngEncoder final : public iBitmapEncoder {
public:
    PngEncoder(Com<IWICImagingFactory> factory, Com<IWICBitmapEncoder> encoder)
        : factory_(std::move(factory)), encoder_(std::move(encoder)) {}

    HRESULT initialize(std::shared_ptr<iStream> stream) override {
        if (!stream) return status::invalidArg;
        Com<IStream> target = MakeComStream(std::move(stream));
        if (!target) return status::outOfMemory;
        Com<IWICStream> wicStream;
        HRESULT hr = factory_->CreateStream(wicStream.put());
        if (Failed(hr)) return hr;
        hr = wicStream->InitializeFromIStream(target.get());
        if (Failed(hr)) return hr;
        return encoder_->Initialize(wicStream.get(), WICBitmapEncoderNoCache);
    }
    HRESULT createNewFrame(std::shared_ptr<iFrameEncode>& frame) override {
        Com<IWICBitmapFrameEncode> created;
        const HRESULT hr = encoder_->CreateNewFrame(created.put(), nullptr);
        if (Failed(hr)) return hr;
        frame = std::make_shared<FrameEncode>(factory_, std::move(created));
        return status::ok;
    }
    HRESULT commit() override { return encoder_->Commit(); }

private:
    Com<IWICImagingFactory> factory_;
    Com<IWICBitmapEncoder> encoder_;
};

// The largest file read whole into memory for decoding, as on Linux.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;

// The whole file, read once into a stream the component decodes from. We
// open it ourselves rather than let the component do so, to refuse what is
// not a file on disk (a pipe, a device such as CON) before anything reads
// it and waits; the check is on the opened handle, so a name swapped after
// it changes nothing.
HRESULT ReadSource(const std::wstring& path, Com<IStream>& stream, SourceTags& tags) {
    if (path.find(L'\0') != std::wstring::npos) return status::invalidName;
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastErrorStatus();
    struct Closer {
        HANDLE file;
        ~Closer() { ::CloseHandle(file); }
    } closer{file};
    if (::GetFileType(file) != FILE_TYPE_DISK) return status::badFileType;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return LastErrorStatus();
    if (static_cast<std::uint64_t>(size.QuadPart) > kMaxFileBytes) return status::imageSizeOutOfRange;
    // The stream owns the memory once it exists; one byte at least, as an
    // empty block cannot be locked.
    const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size.QuadPart) + 1);
    if (memory == nullptr) return status::outOfMemory;
    HRESULT hr = ::CreateStreamOnHGlobal(memory, TRUE, stream.put());
    if (Failed(hr)) {
        ::GlobalFree(memory);
        return hr;
    }
    auto* bytes = static_cast<std::uint8_t*>(::GlobalLock(memory));
    if (bytes == nullptr) return status::outOfMemory;
    std::uint64_t done = 0;
    while (done < static_cast<std::uint64_t>(size.QuadPart)) {
        const std::uint64_t left = static_cast<std::uint64_t>(size.QuadPart) - done;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD read = 0;
        if (!::ReadFile(file, bytes + done, chunk, &read, nullptr)) {
            hr = LastErrorStatus();
            break;
        }
        if (read == 0) break;  // the file shrank while we read it
        done += read;
    }
    if (Succeeded(hr)) {
        // The component may decode every scan of a progressive JPEG as soon
        // as its decoder is made (Wine's does), so a JPEG's scans are counted
        // first, on the bytes in hand.
        JpegScanCounter scans;
        scans.feed({bytes, static_cast<std::size_t>(done)});
        hr = scans.check();
    }
    if (Succeeded(hr)) tags = ReadSourceTags({bytes, static_cast<std::size_t>(done)});
    ::GlobalUnlock(memory);
    if (Failed(hr)) return hr;
    ULARGE_INTEGER length{};
    length.QuadPart = done;
    return stream->SetSize(length);
}

// The bytes of a stream ReadSource made, locked in memory for as long as
// this lives (it holds the stream, which owns them).
class LockedSource {
public:
    static HRESULT Lock(Com<IStream> stream, std::shared_ptr<LockedSource>& locked) {
        HGLOBAL memory = nullptr;
        HRESULT hr = ::GetHGlobalFromStream(stream.get(), &memory);
        if (Failed(hr)) return hr;
        STATSTG stat{};
        hr = stream->Stat(&stat, STATFLAG_NONAME);
        if (Failed(hr)) return hr;
        const void* bytes = ::GlobalLock(memory);
        if (bytes == nullptr) return status::outOfMemory;
        try {
            locked = std::make_shared<LockedSource>(std::move(stream), memory, bytes,
                                                    static_cast<std::size_t>(stat.cbSize.QuadPart));
        } catch (const std::bad_alloc&) {
            ::GlobalUnlock(memory);
            return status::outOfMemory;
        }
        return status::ok;
    }
    LockedSource(Com<IStream> stream, HGLOBAL memory, const void* bytes, std::size_t size)
        : stream_(std::move(stream)), memory_(memory), bytes_(static_cast<const std::uint8_t*>(bytes), size) {}
    ~LockedSource() { ::GlobalUnlock(memory_); }
    LockedSource(const LockedSource&) = delete;
    LockedSource& operator=(const LockedSource&) = delete;

    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

private:
    Com<IStream> stream_;
    HGLOBAL memory_;
    std::span<const std::uint8_t> bytes_;
};

class Factory final : public FactoryBase {
public:
    explicit Factory(Com<IWICImagingFactory> factory) : factory_(std::move(factory)) {}

    HRESULT createDecoderFromFilename(const std::wstring& path, std::shared_ptr<iBitmapDecoder>& decoder) override {
        Com<IStream> source;
        SourceTags tags;
        HRESULT hr = ReadSource(path, source, tags);
        if (Failed(hr)) return hr;
        // WebP is ours to decode, as on Linux, so both give the same pixels;
        // a WebP codec the system may have is never asked.
        std::shared_ptr<LockedSource> locked;
        hr = LockedSource::Lock(source, locked);
        if (Failed(hr)) return hr;
        if (IsWebp(locked->bytes())) {
            std::shared_ptr<iBitmapSource> frame;
            hr = OpenWebpFrame(locked->bytes(), locked, frame);
            if (Failed(hr)) return hr;
            // A WebP opened by our own decoder: its frame holds the locked bytes.
            decoder = std::make_shared<OpenedFrameDecoder>(std::move(frame), std::move(tags));
            return status::ok;
        }
        locked.reset();
        Com<IWICBitmapDecoder> created;
        hr = factory_->CreateDecoderFromStream(source.get(), nullptr, WICDecodeMetadataCacheOnLoad, created.put());
        if (Failed(hr)) return hr;
        decoder = std::make_shared<Decoder>(factory_, std::move(created), std::move(tags));
        return status::ok;
    }
    HRESULT createPngEncoder(std::shared_ptr<iBitmapEncoder>& encoder) override {
        Com<IWICBitmapEncoder> created;
        const HRESULT hr = factory_->CreateEncoder(GUID_ContainerFormatPng, nullptr, created.put());
        if (Failed(hr)) return hr;
        encoder = std::make_shared<PngEncoder>(factory_, std::move(created));
        return status::ok;
    }
private:
    Com<IWICImagingFactory> factory_;
};

}  // namespace
}  // namespace qvl::wic

namespace qvl {

HRESULT CreateImagingFactory(ImagingFactory& factory) {
    // The component's objects are free-threaded; joining the process's
    // multithreaded apartment lets any thread use them without setting up
    // COM itself. A thread already in a single-threaded apartment (a window's
    // UI thread) keeps it. The apartment stays for the process's life.
    const HRESULT joined = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (Failed(joined) && joined != RPC_E_CHANGED_MODE) return joined;
    wic::Com<IWICImagingFactory> created;
    // mingw-w64's CLSID_WICImagingFactory is the first version's: name the second.
    const HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IWICImagingFactory, reinterpret_cast<void**>(created.put()));
    if (Failed(hr)) return hr;
    return MakeFactory<wic::Factory>(factory, std::move(created));
}

}  // namespace qvl
