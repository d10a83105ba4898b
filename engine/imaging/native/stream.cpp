// The read/write file stream of the Linux imaging layer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "engine/imaging/factorybase.h"
#include "engine/imaging/native/posix_path.h"

namespace qvl::native {
namespace {

HRESULT LastError() { return HresultFromErrno(errno); }

class FileStream final : public iFileStream {
public:
    ~FileStream() override {
        if (fd_ >= 0) ::close(fd_);
    }

    HRESULT initializeTemporaryBeside(const std::wstring& target, std::wstring& tempPath) override {
        if (fd_ >= 0) return status::wrongState;
        // A hidden name in the target's folder, so the finished file can
        // take the target's place with one rename.
        const std::wstring::size_type slash = target.rfind(L'/');
        const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
        const std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 16; ++attempt) {
            wchar_t tag[17];
            std::swprintf(tag, 17, L"%016llx", static_cast<unsigned long long>(random()));
            const std::wstring candidate = folder + L"." + name + L"." + tag + L".tmp";
            std::string native;
            const HRESULT hr = ToNativePath(candidate, native);
            if (Failed(hr)) return hr;
            fd_ = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                tempPath = candidate;
                return status::ok;
            }
            if (errno != EEXIST) return LastError();
        }
        return status::fileExists;
    }

    HRESULT write(const void* data, std::size_t size) override {
        if (fd_ < 0) return status::notInitialized;
        const auto* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return LastError();
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return status::ok;
    }

    HRESULT seek(std::int64_t move, SeekOrigin origin, std::uint64_t* newPosition) override {
        if (fd_ < 0) return status::notInitialized;
        const int whence = origin == SeekOrigin::Set ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
        const off_t at = ::lseek(fd_, static_cast<off_t>(move), whence);
        if (at < 0) return LastError();
        if (newPosition != nullptr) *newPosition = static_cast<std::uint64_t>(at);
        return status::ok;
    }

    HRESULT setSize(std::uint64_t size) override {
        if (fd_ < 0) return status::notInitialized;
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? status::ok : LastError();
    }

    HRESULT commit() override {
        if (fd_ < 0) return status::notInitialized;
        // A full disk may only show here, when the data reaches it.
        const int synced = ::fsync(fd_);
        const HRESULT syncStatus = synced == 0 ? status::ok : LastError();
        const int closed = ::close(fd_);
        fd_ = -1;
        if (Failed(syncStatus)) return syncStatus;
        return closed == 0 ? status::ok : LastError();
    }

private:
    int fd_ = -1;
};

}  // namespace
}  // namespace qvl::native

namespace qvl {

std::shared_ptr<iFileStream> CreateFileStream() { return std::make_shared<native::FileStream>(); }

HRESULT ReplaceTarget(const std::wstring& source, const std::wstring& target) {
    std::string from, to;
    HRESULT hr = native::ToNativePath(source, from);
    if (Succeeded(hr)) hr = native::ToNativePath(target, to);
    if (Failed(hr)) return hr;
    // rename replaces a link at the target itself, never what it points to.
    return ::rename(from.c_str(), to.c_str()) == 0 ? status::ok : native::LastError();
}

HRESULT RemoveFile(const std::wstring& path) {
    std::string name;
    const HRESULT hr = native::ToNativePath(path, name);
    if (Failed(hr)) return hr;
    return ::unlink(name.c_str()) == 0 ? status::ok : native::LastError();
}

}  // namespace qvl
