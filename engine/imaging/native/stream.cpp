// The read/write file stream of the Linux imaging layer, and the temporary
// files it writes icons to.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <random>

#include "engine/imaging/factorybase.h"
#include "engine/imaging/native/posix_path.h"
#include "engine/imaging/temporaryfiles.h"

namespace qvl::native {
namespace {

HRESULT LastError() { return HresultFromErrno(errno); }

// The temporary files being written, for a signal handler to remove.
InHandFiles<char, 64, PATH_MAX> gInHand;

// Holds off this thread's signals, so a handler never sees a temporary file
// that exists but is not yet recorded.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

// Removes our temporary files in `folder` that have not been touched for an
// hour and that no writer holds locked: leftovers of a process killed while
// it wrote. Nothing else is opened for more than a look.
void SweepStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    const int at = ::dirfd(dir);
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryName(std::string_view(entry->d_name))) continue;
        const int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > kStaleSeconds &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(at, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The replaced icon's permission bits, and its owner and group where this
// process may set them (only root may give a file away; a failure to is no
// failure of the icon). The owner first: a change of owner clears set-id bits.
void TakePermissionsOf(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Neither: the new icon stays ours, in our group.
    }
    ::fchmod(fd, old.st_mode & 07777);
}

class FileStream final : public iFileStream {
public:
    ~FileStream() override {
        if (fd_ >= 0) ::close(fd_);
        gInHand.release(slot_);
    }

    HRESULT initializeTemporaryBeside(const std::wstring& target, std::wstring& tempPath) override {
        if (fd_ >= 0 || slot_ >= 0) return status::wrongState;
        // A name in the target's folder, so the finished file can take the
        // target's place with one rename; of one short length, so any icon
        // name leaves room for it.
        const std::wstring::size_type slash = target.rfind(L'/');
        const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
        std::string nativeFolder, nativeTarget;
        HRESULT hr = ToNativePath(folder, nativeFolder);
        if (Succeeded(hr)) hr = ToNativePath(target, nativeTarget);
        if (Failed(hr)) return hr;
        if (SweepDue(folder)) SweepStaleTemporaries(nativeFolder);
        struct stat old {};
        const bool replaces = ::lstat(nativeTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode);

        std::random_device seed;
        std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::wstring name = TemporaryName(random());
            const std::string candidate = nativeFolder + ToUtf8(name);
            int error = 0;
            {
                // A handler on this thread would wait for this very hold.
                const SignalsHeld held;
                slot_ = gInHand.hold(candidate, [&] {
                    fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                    error = errno;
                    return fd_ >= 0;
                });
            }
            if (slot_ == decltype(gInHand)::kClosed) return status::wrongState;  // the process is ending
            if (fd_ >= 0) {
                // Held from here to the rename: a sweep by another process
                // passes over a live file, however long it has been stopped.
                ::flock(fd_, LOCK_EX | LOCK_NB);
                if (replaces) TakePermissionsOf(fd_, old);
                tempPath = folder + name;
                return status::ok;
            }
            if (error != EEXIST) return HresultFromErrno(error);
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
    int slot_ = -1;  // in gInHand until the stream ends, after the file has been renamed or removed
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
    // An icon its owner has made read-only is kept, as Windows keeps a
    // read-only file. The rule is the mode's, not access(2)'s: root keeps it too.
    struct stat old {};
    if (::lstat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) == 0)
        return status::accessDenied;
    // rename replaces a link at the target itself, never what it points to.
    return ::rename(from.c_str(), to.c_str()) == 0 ? status::ok : native::LastError();
}

HRESULT RemoveFile(const std::wstring& path) {
    std::string name;
    const HRESULT hr = native::ToNativePath(path, name);
    if (Failed(hr)) return hr;
    return ::unlink(name.c_str()) == 0 ? status::ok : native::LastError();
}

void RemoveTemporaryFilesInHand() noexcept {
    native::gInHand.removeAll([](const char* path) { ::unlink(path); });
}

}  // namespace qvl
