// The imaging factory of the Linux layer: decoders chosen by content over the
// file's bytes and the PNG encoder; the rest is FactoryBase's.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "engine/imaging/factorybase.h"
#include "engine/imaging/native/codecs.h"
#include "engine/imaging/native/posix_path.h"
#include "engine/imaging/webp/webp_decoder.h"

namespace qvl::native {
namespace {

// The largest file read whole into memory for decoding.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;

// The whole file, read once: decoders work on its bytes in memory. (A
// mapping would save the copy but a file cut short under it would crash us.)
// Its bytes are not zero-filled first: the read writes them all.
struct WholeFile {
    std::shared_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};

HRESULT ReadWholeFile(const std::wstring& path, WholeFile& whole) {
    std::string native;
    const HRESULT converted = ToNativePath(path, native);
    if (Failed(converted)) return converted;
    // Without blocking: a FIFO would wait here for a writer. What the file is
    // is asked of the opened descriptor, so a name swapped after the check
    // changes nothing. (O_NONBLOCK means nothing to a regular file's reads.)
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A socket cannot be opened at all; nor can a device with nothing behind it.
    if (fd < 0) return errno == ENXIO ? status::badFileType : HresultFromErrno(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return HresultFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return status::accessDenied;  // as Windows answers for a folder
    if (!S_ISREG(st.st_mode)) return status::badFileType;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return status::imageSizeOutOfRange;
    const auto size = static_cast<std::size_t>(st.st_size);
    try {
        whole.data = std::make_shared_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(size, 1));
    } catch (const std::bad_alloc&) {
        return status::outOfMemory;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, whole.data.get() + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return HresultFromErrno(errno);
        }
        if (n == 0) break;  // the file shrank while we read it
        done += static_cast<std::size_t>(n);
    }
    whole.size = done;
    return status::ok;
}

class Factory final : public FactoryBase {
public:
    HRESULT createDecoderFromFilename(const std::wstring& path, std::shared_ptr<iBitmapDecoder>& decoder) override {
        WholeFile bytes;
        HRESULT hr = ReadWholeFile(path, bytes);
        if (Failed(hr)) return hr;
        static constexpr FrameOpener kOpeners[] = {OpenPngFrame, OpenJpegFrame, OpenGifFrame, OpenWebpFrame,
                                                   OpenBmpFrame, OpenTiffFrame, OpenDdsFrame};
        const ByteSpan file(bytes.data.get(), bytes.size);
        for (FrameOpener open : kOpeners) {
            std::shared_ptr<iBitmapSource> frame;
            try {
                hr = open(file, bytes.data, frame);
            } catch (const std::bad_alloc&) {
                return status::outOfMemory;
            }
            if (hr == status::componentNotFound) continue;  // not this format
            if (Failed(hr)) return hr;
            decoder = std::make_shared<OpenedFrameDecoder>(std::move(frame), ReadSourceTags(file));
            return status::ok;
        }
        return status::componentNotFound;
    }
    HRESULT createPngEncoder(std::shared_ptr<iBitmapEncoder>& encoder) override {
        encoder = CreatePngEncoder();
        return encoder ? status::ok : status::outOfMemory;
    }
};

}  // namespace
}  // namespace qvl::native

namespace qvl {

HRESULT CreateImagingFactory(ImagingFactory& factory) { return MakeFactory<native::Factory>(factory); }

}  // namespace qvl
