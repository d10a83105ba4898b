#pragma once
// Our view of the platform's imaging component: the operations image loading
// and the icon writer need, each returning a status so every call site is
// checked on its own line. Linux implements it over codec libraries, Windows
// over the Windows Imaging Component. Objects are shared by reference
// counting, like the component's own, and usable from any thread (one
// thread at a time).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/imaging/bitmap.h"
#include "engine/imaging/sourcetags.h"
#include "foundation/hresult.h"

namespace qvl {

// A frame, or a stage that transforms one. Rows are pulled top-down, each once.
class iBitmapSource {
public:
    virtual ~iBitmapSource() = default;
    virtual HRESULT getSize(std::uint32_t& width, std::uint32_t& height) = 0;
    virtual HRESULT getPixelFormat(PixelFormat& format) = 0;
    // Writes the next `count` rows into dst, `stride` bytes apart.
    virtual HRESULT copyNextRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) = 0;
    // Says that a frame of at least width x height serves the caller. A
    // decoder that can cheaply deliver a smaller one (JPEG's DCT scaling)
    // may then do so, and getSize reports the size it settled on. Only
    // before the first row is read; others ignore it.
    virtual HRESULT setMinimumSize(std::uint32_t width, std::uint32_t height) {
        (void)width;
        (void)height;
        return status::ok;
    }
    // Asks a frame stored as printing inks (a CMYK JPEG) to deliver those
    // inks as they are, PixelFormat::Cmyk32, instead of its own rough
    // colours, so a colour profile for them can be applied; getPixelFormat
    // says so from then on. Only before the first row is read. A frame of
    // colours returns notImplemented and stays as it is.
    virtual HRESULT requestInk() { return status::notImplemented; }
};

class iBitmapDecoder {
public:
    virtual ~iBitmapDecoder() = default;
    virtual HRESULT getFrame(std::uint32_t index, std::shared_ptr<iBitmapSource>& frame) = 0;
    // What the file says of its first frame's orientation and colour
    // (sourcetags.h); a decoder that knows nothing of them reports none.
    virtual HRESULT getSourceTags(SourceTags& tags) {
        tags = SourceTags{};
        return status::ok;
    }
};

class iFormatConverter : public iBitmapSource {
public:
    virtual HRESULT initialize(std::shared_ptr<iBitmapSource> source, PixelFormat format) = 0;
};

enum class SeekOrigin { Set, Current, End };

class iStream {
public:
    virtual ~iStream() = default;
    // All of `size` bytes at the current position, which advances by that much.
    virtual HRESULT write(const void* data, std::size_t size) = 0;
    virtual HRESULT seek(std::int64_t move, SeekOrigin origin, std::uint64_t* newPosition) = 0;
    virtual HRESULT setSize(std::uint64_t size) = 0;
};

// A read/write stream over a file.
class iFileStream : public iStream {
public:
    // Creates a new, empty file with a unique name in the folder of `target`
    // and opens it; its name is returned in tempPath. It takes the
    // permissions of a file at `target` where the platform has them. Until
    // the stream is destroyed the file is one RemoveTemporaryFilesInHand
    // removes. Our own such files in that folder that are stale leftovers
    // may be removed on the way.
    virtual HRESULT initializeTemporaryBeside(const std::wstring& target, std::wstring& tempPath) = 0;
    // Writes everything through to stable storage. The file is closed now
    // or once the factory has replaced the target with it or removed it.
    virtual HRESULT commit() = 0;
};

class iFrameEncode {
public:
    virtual ~iFrameEncode() = default;
    virtual HRESULT initialize() = 0;
    // In/out: the encoder may settle on the nearest format it supports.
    virtual HRESULT setPixelFormat(PixelFormat& format) = 0;
    virtual HRESULT setSize(std::uint32_t width, std::uint32_t height) = 0;
    // The bitmap must stay alive until commit(), which may read it.
    virtual HRESULT writeSource(const Bitmap& bitmap) = 0;
    virtual HRESULT commit() = 0;
};

class iBitmapEncoder {
public:
    virtual ~iBitmapEncoder() = default;
    // The encoder writes straight into the stream from its current position.
    virtual HRESULT initialize(std::shared_ptr<iStream> stream) = 0;
    virtual HRESULT createNewFrame(std::shared_ptr<iFrameEncode>& frame) = 0;
    virtual HRESULT commit() = 0;
};

class iImagingFactory {
public:
    virtual ~iImagingFactory() = default;
    // The decoder is chosen by the file's content.
    virtual HRESULT createDecoderFromFilename(const std::wstring& path,
                                              std::shared_ptr<iBitmapDecoder>& decoder) = 0;
    virtual HRESULT createFormatConverter(std::shared_ptr<iFormatConverter>& converter) = 0;
    virtual HRESULT createStream(std::shared_ptr<iFileStream>& stream) = 0;
    virtual HRESULT createPngEncoder(std::shared_ptr<iBitmapEncoder>& encoder) = 0;
    // Replaces `target` by `source` in one step (a link at `target` is replaced,
    // not followed) and flushes the change to disk. A file its owner made
    // read-only is kept: accessDenied. A stream's temporary file and its
    // target are found where the stream made them, even if their folder has
    // moved since.
    virtual HRESULT replaceFile(const std::wstring& source, const std::wstring& target) = 0;
    virtual HRESULT deleteFile(const std::wstring& path) = 0;
};

using ImagingFactory = std::shared_ptr<iImagingFactory>;

}  // namespace qvl

namespace qvl {

// The platform's imaging factory (the backend linked into the program).
HRESULT CreateImagingFactory(ImagingFactory& factory);

// Removes the temporary files this process's file streams are writing right
// now, for a handler that ends the process before they are finished.
// Async-signal-safe; callable from any thread.
void RemoveTemporaryFilesInHand() noexcept;

// A bitmap seen as a source, so stages can run over pixels already in memory.
// It reads from `bitmap`, which must outlive it.
class BitmapRowSource final : public iBitmapSource {
public:
    explicit BitmapRowSource(const Bitmap& bitmap) : bitmap_(bitmap) {}
    HRESULT getSize(std::uint32_t& width, std::uint32_t& height) override {
        width = bitmap_.width();
        height = bitmap_.height();
        return status::ok;
    }
    HRESULT getPixelFormat(PixelFormat& format) override {
        format = bitmap_.format();
        return status::ok;
    }
    HRESULT copyNextRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override;

private:
    const Bitmap& bitmap_;
    std::uint32_t next_ = 0;
};

}  // namespace qvl
