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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "engine/imaging/factorybase.h"
#include "engine/imaging/native/posix_path.h"
#include "engine/imaging/temporaryfiles.h"

namespace qvl::native {
namespace {

HRESULT LastError() { return HresultFromErrno(errno); }

// Random bits for temporary names, from a generator each thread seeds once:
// seeding one an icon (twice) showed in the profile of small files.
std::uint64_t RandomBits() {
    thread_local std::mt19937_64 random = [] {
        std::random_device seed;
        return std::mt19937_64((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    }();
    return random();
}

// A failed call on the icon's folder or name, in the statuses Windows gives:
// a folder that is missing (our own file in it never is) ERROR_PATH_NOT_FOUND,
// a loop of links ERROR_CANT_RESOLVE_FILENAME.
HRESULT PlaceError(int error) {
    if (error == ENOENT || error == ENOTDIR) return status::pathNotFound;
    if (error == ELOOP) return status::cantResolveFilename;
    return HresultFromErrno(error);
}

// The temporary files being written, for a signal handler to remove; each
// tagged with the descriptor of its folder.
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
void SweepStaleTemporaries(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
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

// Whether a file made without a name can be given one later: through its
// descriptor (privileged) or /proc/self/fd (anyone, where /proc is mounted).
bool UnnamedFilesCanBeLinked() {
    static const bool can = ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

int LinkUnnamed(int fd, int folder, const char* name) {
    if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW);
}

// The new icon is written to a file in the icon's folder and takes the icon's
// name in one rename. Every step goes through one descriptor of that folder,
// opened first: a folder renamed or moved meanwhile still gets its icon, and
// a failed file is removed from where it is. Where the file system allows,
// the file has no name at all until it is complete (O_TMPFILE), so a failure,
// a kill, or a folder that became read-only or unreachable meanwhile leaves
// nothing behind; elsewhere it is one of our named temporary files.
class FileStream final : public iFileStream {
public:
    ~FileStream() override;

    HRESULT initializeTemporaryBeside(const std::wstring& target, std::wstring& tempPath) override;

    // An icon is a few hundred KB at most: it is assembled here and reaches
    // the file in one write at commit, instead of a write and a seek for
    // every field and entry.
    HRESULT write(const void* data, std::size_t size) override {
        if (fd_ < 0) return status::notInitialized;
        if (size > data_.max_size() - position_) return status::outOfMemory;
        if (position_ + size > data_.size()) data_.resize(position_ + size);
        std::memcpy(data_.data() + position_, data, size);
        position_ += size;
        return status::ok;
    }
    HRESULT seek(std::int64_t move, SeekOrigin origin, std::uint64_t* newPosition) override {
        if (fd_ < 0) return status::notInitialized;
        const std::int64_t base = origin == SeekOrigin::Set       ? 0
                                  : origin == SeekOrigin::Current ? static_cast<std::int64_t>(position_)
                                                                  : static_cast<std::int64_t>(data_.size());
        if ((move < 0 && base + move < 0) || (move > 0 && move > INT64_MAX - base)) return status::invalidArg;
        position_ = static_cast<std::size_t>(base + move);
        if (newPosition != nullptr) *newPosition = position_;
        return status::ok;
    }
    HRESULT setSize(std::uint64_t size) override {
        if (fd_ < 0) return status::notInitialized;
        if (size > data_.max_size()) return status::outOfMemory;
        data_.resize(static_cast<std::size_t>(size));
        return status::ok;
    }
    HRESULT commit() override {
        if (fd_ < 0 || committed_) return status::notInitialized;
        // A seek past the end before a write leaves a gap of zeros, as a file's would.
        const char* p = data_.data();
        std::size_t left = data_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return LastError();
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // A full disk may only show here, when the data reaches it. The file
        // stays open: an unnamed one would vanish, and its lock marks a live
        // writer until the rename.
        if (::fsync(fd_) != 0) return LastError();
        committed_ = true;
        data_ = {};
        return status::ok;
    }
    // Whether this stream's file is `temporary` and was made for `target`.
    bool writes(const std::wstring& temporary, const std::wstring& target) const {
        return temporary == tempPath_ && target == target_;
    }
    HRESULT replace();
    HRESULT discard();

private:
    template <class Make>
    bool hold(const std::string& name, Make make);
    void release() {
        gInHand.release(slot_);
        slot_ = -1;
    }

    int folder_ = -1;           // the icon's folder
    bool flushable_ = false;    // opened for reading, so fsync takes it
    std::string name_;          // the icon's name in it
    std::string temporary_;     // the file's name there, once it has one
    bool named_ = false;        // the file is in the folder as temporary_
    int fd_ = -1;
    bool committed_ = false;
    std::vector<char> data_;    // the file's bytes until commit
    std::size_t position_ = 0;  // where the next write goes in them
    std::wstring target_, tempPath_, folderPath_;
    int slot_ = -1;  // in gInHand while the file has a name in the folder
};

// The factory's replace and delete name the file by the path its stream
// gave; the stream alone has the folder's descriptor, so they find it here.
std::mutex gLiveMutex;
std::map<std::wstring, FileStream*> gLive;

FileStream* LiveStream(const std::wstring& temporary) {
    const std::lock_guard lock(gLiveMutex);
    const auto found = gLive.find(temporary);
    return found == gLive.end() ? nullptr : found->second;
}

FileStream::~FileStream() {
    if (!tempPath_.empty()) {
        const std::lock_guard lock(gLiveMutex);
        gLive.erase(tempPath_);
    }
    discard();
    if (folder_ >= 0) ::close(folder_);
}

// Records the file `name` in the folder while make() gives it that name, with
// this thread's signals held: a handler on it would wait for this very hold.
template <class Make>
bool FileStream::hold(const std::string& name, Make make) {
    const std::string path = ToUtf8(folderPath_) + name;
    const SignalsHeld held;
    slot_ = gInHand.hold(std::string_view(path), make, folder_);
    return slot_ != decltype(gInHand)::kClosed;
}

HRESULT FileStream::initializeTemporaryBeside(const std::wstring& target, std::wstring& tempPath) {
    if (folder_ >= 0 || fd_ >= 0) return status::wrongState;
    // A name in the target's folder, so the finished file can take the
    // target's place with one rename; of one short length, so any icon name
    // leaves room for it.
    const std::wstring::size_type slash = target.rfind(L'/');
    const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    std::string nativeFolder, nativeName;
    HRESULT hr = ToNativePath(folder, nativeFolder);
    if (Succeeded(hr)) hr = ToNativePath(target.substr(folder.size()), nativeName);
    if (Failed(hr)) return hr;
    const char* opened = nativeFolder.empty() ? "." : nativeFolder.c_str();
    folder_ = ::open(opened, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    flushable_ = folder_ >= 0;
    // A folder that may be written but not listed: no flush, no sweep.
    if (folder_ < 0 && errno == EACCES) folder_ = ::open(opened, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return PlaceError(errno);
    target_ = target;
    folderPath_ = folder;
    name_ = nativeName;
    if (SweepDue(folder)) SweepStaleTemporaries(folder_);
    struct stat old {};
    const bool replaces = ::fstatat(folder_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);

    const std::wstring name = TemporaryName(RandomBits());
    if (UnnamedFilesCanBeLinked()) {
        fd_ = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        // Not every file system makes unnamed files: those get a named one.
        if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return PlaceError(errno);
    }
    if (fd_ < 0) {
        for (int attempt = 0;; ++attempt) {
            if (attempt == 16) return status::fileExists;
            const std::string candidate = ToUtf8(attempt == 0 ? name : TemporaryName(RandomBits()));
            int error = 0;
            if (!hold(candidate, [&] {
                    fd_ = ::openat(folder_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                    error = errno;
                    return fd_ >= 0;
                }))
                return status::wrongState;  // the process is ending
            if (fd_ >= 0) {
                temporary_ = candidate;
                named_ = true;
                break;
            }
            if (error != EEXIST) return PlaceError(error);
        }
    }
    // Held from here to the rename: a sweep by another process passes over a
    // live file, however long it has been stopped.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    if (replaces) TakePermissionsOf(fd_, old);
    tempPath_ = folder + (named_ ? FromUtf8Escaped(temporary_) : name);
    {
        const std::lock_guard lock(gLiveMutex);
        gLive[tempPath_] = this;
    }
    tempPath = tempPath_;
    return status::ok;
}

HRESULT FileStream::replace() {
    if (folder_ < 0 || fd_ < 0) return status::notInitialized;
    // An icon its owner has made read-only is kept, as Windows keeps a
    // read-only file. The rule is the mode's, not access(2)'s: root keeps it too.
    struct stat old {};
    if (::fstatat(folder_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        (old.st_mode & S_IWUSR) == 0)
        return status::accessDenied;
    if (!named_) {
        // The complete file gets a name of ours, then the icon's: linking
        // cannot replace a file.
        for (int attempt = 0; !named_; ++attempt) {
            if (attempt == 16) return status::fileExists;
            const std::string candidate =
                attempt == 0 ? ToUtf8(tempPath_.substr(folderPath_.size())) : ToUtf8(TemporaryName(RandomBits()));
            int error = 0;
            bool linked = false;
            if (!hold(candidate, [&] {
                    linked = LinkUnnamed(fd_, folder_, candidate.c_str()) == 0;
                    error = errno;
                    return linked;
                }))
                return status::wrongState;  // the process is ending
            if (linked) {
                temporary_ = candidate;
                named_ = true;
            } else if (error != EEXIST) {
                return PlaceError(error);
            }
        }
    }
    // rename replaces a link at the target itself, never what it points to.
    if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) return PlaceError(errno);
    named_ = false;
    release();
    ::close(fd_);
    fd_ = -1;
    // The new name reaches the disk before success is reported, so a power
    // cut after "succeeded" cannot take the icon back. A file system that
    // cannot flush a folder says EINVAL: nothing more can be done there.
    if (flushable_ && ::fsync(folder_) != 0 && errno != EINVAL) return LastError();
    return status::ok;
}

HRESULT FileStream::discard() {
    int error = 0;
    if (named_ && ::unlinkat(folder_, temporary_.c_str(), 0) != 0) error = errno;
    named_ = false;
    release();
    // An unnamed file goes with its last descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return error == 0 ? status::ok : PlaceError(error);
}

}  // namespace
}  // namespace qvl::native

namespace qvl {

std::shared_ptr<iFileStream> CreateFileStream() { return std::make_shared<native::FileStream>(); }

HRESULT ReplaceTarget(const std::wstring& source, const std::wstring& target) {
    if (native::FileStream* stream = native::LiveStream(source); stream != nullptr && stream->writes(source, target))
        return stream->replace();
    // Two paths of the caller's own.
    std::string from, to;
    HRESULT hr = native::ToNativePath(source, from);
    if (Succeeded(hr)) hr = native::ToNativePath(target, to);
    if (Failed(hr)) return hr;
    struct stat old {};
    if (::lstat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) == 0)
        return status::accessDenied;
    return ::rename(from.c_str(), to.c_str()) == 0 ? status::ok : native::LastError();
}

HRESULT RemoveFile(const std::wstring& path) {
    if (native::FileStream* stream = native::LiveStream(path); stream != nullptr) return stream->discard();
    std::string name;
    const HRESULT hr = native::ToNativePath(path, name);
    if (Failed(hr)) return hr;
    return ::unlink(name.c_str()) == 0 ? status::ok : native::LastError();
}

void RemoveTemporaryFilesInHand() noexcept {
    native::gInHand.removeAll([](const char* path, std::intptr_t folder) {
        if (folder < 0) {
            ::unlink(path);
            return;
        }
        // By its folder's descriptor: the folder may have moved.
        const char* name = path;
        for (const char* p = path; *p != '\0'; ++p)
            if (*p == '/') name = p + 1;
        ::unlinkat(static_cast<int>(folder), name, 0);
    });
}

}  // namespace qvl
