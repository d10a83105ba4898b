// The read/write file stream of the Windows imaging layer, the temporary
// files it writes icons to, and the COM stream the component's encoder
// writes through.

#include <windows.h>

#include <atomic>
#include <new>
#include <random>

#include "engine/imaging/factorybase.h"
#include "engine/imaging/temporaryfiles.h"
#include "engine/imaging/wic/wic.h"
#include "foundation/win32/status.h"

namespace qvl::wic {
namespace {

// The temporary files being written, for a console handler to remove.
InHandFiles<wchar_t, 64, 32768> gInHand;

// How long a replace refused by another writer of the icon is tried again,
// and the longest pause between tries.
constexpr ULONGLONG kReplaceRetryMs = 1000;
constexpr DWORD kMaxReplacePauseMs = 128;

// 100-nanosecond ticks since 1601, as the file system keeps times.
std::uint64_t Ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Removes our temporary files in `folder` that have not been written for an
// hour and that nobody has open: leftovers of a process killed while it
// wrote. A live writer's handle refuses the unshared open below, and a file
// that opens goes when the handle closes.
void SweepStaleTemporaries(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = folder + std::wstring(kTemporaryPrefix.begin(), kTemporaryPrefix.end()) + L"*";
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    constexpr std::uint64_t kTicksPerSecond = 10'000'000;
    do {
        if (!IsTemporaryName(std::wstring_view(found.cFileName))) continue;
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        const std::uint64_t written = Ticks(found.ftLastWriteTime);
        if (written > Ticks(now) || Ticks(now) - written <= kStaleSeconds * kTicksPerSecond) continue;
        const HANDLE file = ::CreateFileW((folder + found.cFileName).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

class FileStream final : public iFileStream {
public:
    ~FileStream() override {
        close();
        gInHand.release(slot_);
    }

    HRESULT initializeTemporaryBeside(const std::wstring& target, std::wstring& tempPath) override {
        if (file_ != INVALID_HANDLE_VALUE || slot_ >= 0) return status::wrongState;
        // A name in the target's folder, so the finished file can take the
        // target's place with one move; of one short length, so any icon
        // name leaves room for it. (Not the hidden attribute: the move
        // would carry it over to the icon.)
        const std::wstring::size_type slash = target.find_last_of(L"\\/");
        const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
        if (target.find(L'\0') != std::wstring::npos) return status::invalidName;
        if (SweepDue(folder)) SweepStaleTemporaries(folder);
        std::random_device seed;
        std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^ ::GetTickCount64());
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::wstring candidate = folder + TemporaryName(random());
            HRESULT hr = status::ok;
            slot_ = gInHand.hold(candidate, [&] {
                hr = open(candidate, CREATE_NEW);
                return Succeeded(hr);
            });
            if (slot_ == decltype(gInHand)::kClosed) return status::wrongState;  // the process is ending
            if (Succeeded(hr)) {
                tempPath = candidate;
                return hr;
            }
            if (hr != status::fileExists && hr != status::alreadyExists) return hr;
        }
        return status::fileExists;
    }

    HRESULT write(const void* data, std::size_t size) override {
        if (file_ == INVALID_HANDLE_VALUE) return status::notInitialized;
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (size > 0) {
            const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
            DWORD written = 0;
            if (!::WriteFile(file_, p, chunk, &written, nullptr)) return LastErrorStatus();
            if (written == 0) return status::writeFault;
            p += written;
            size -= written;
        }
        return status::ok;
    }

    HRESULT seek(std::int64_t move, SeekOrigin origin, std::uint64_t* newPosition) override {
        if (file_ == INVALID_HANDLE_VALUE) return status::notInitialized;
        const DWORD method = origin == SeekOrigin::Set ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
        LARGE_INTEGER distance{};
        distance.QuadPart = move;
        LARGE_INTEGER at{};
        if (!::SetFilePointerEx(file_, distance, &at, method)) return LastErrorStatus();
        if (newPosition != nullptr) *newPosition = static_cast<std::uint64_t>(at.QuadPart);
        return status::ok;
    }

    HRESULT setSize(std::uint64_t size) override {
        if (file_ == INVALID_HANDLE_VALUE) return status::notInitialized;
        // SetEndOfFile cuts at the file pointer: move there and back.
        LARGE_INTEGER zero{}, here{}, end{};
        if (!::SetFilePointerEx(file_, zero, &here, FILE_CURRENT)) return LastErrorStatus();
        end.QuadPart = static_cast<LONGLONG>(size);
        if (!::SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file_)) return LastErrorStatus();
        if (!::SetFilePointerEx(file_, here, nullptr, FILE_BEGIN)) return LastErrorStatus();
        return status::ok;
    }

    HRESULT commit() override {
        if (file_ == INVALID_HANDLE_VALUE) return status::notInitialized;
        // A full disk may only show here, when the data reaches it.
        const HRESULT flushed = ::FlushFileBuffers(file_) ? status::ok : LastErrorStatus();
        const HRESULT closed = ::CloseHandle(file_) ? status::ok : LastErrorStatus();
        file_ = INVALID_HANDLE_VALUE;
        return Failed(flushed) ? flushed : closed;
    }

private:
    HRESULT open(const std::wstring& path, DWORD disposition) {
        // Shared for deletion, so a console handler may remove the file
        // while this thread still writes it.
        file_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file_ == INVALID_HANDLE_VALUE ? LastErrorStatus() : status::ok;
    }
    void close() noexcept {
        if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

    HANDLE file_ = INVALID_HANDLE_VALUE;
    int slot_ = -1;  // in gInHand until the stream ends, after the file has been moved or removed
};

// Only what an encoder needs: writing, seeking and sizing. Reading is refused.
class ComStream final : public IStream {
public:
    explicit ComStream(std::shared_ptr<iStream> stream) : stream_(std::move(stream)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* read) override {
        if (read != nullptr) *read = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
        const HRESULT hr = stream_->write(data, size);
        if (written != nullptr) *written = Succeeded(hr) ? size : 0;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        SeekOrigin from;
        switch (origin) {
        case STREAM_SEEK_SET: from = SeekOrigin::Set; break;
        case STREAM_SEEK_CUR: from = SeekOrigin::Current; break;
        case STREAM_SEEK_END: from = SeekOrigin::End; break;
        default: return STG_E_INVALIDFUNCTION;
        }
        std::uint64_t at = 0;
        const HRESULT hr = stream_->seek(move.QuadPart, from, &at);
        if (Succeeded(hr) && newPosition != nullptr) newPosition->QuadPart = at;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override { return stream_->setSize(size.QuadPart); }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }  // the file stream's own commit flushes
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return E_POINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        std::uint64_t here = 0, end = 0;
        HRESULT hr = stream_->seek(0, SeekOrigin::Current, &here);
        if (Succeeded(hr)) hr = stream_->seek(0, SeekOrigin::End, &end);
        if (Succeeded(hr)) hr = stream_->seek(static_cast<std::int64_t>(here), SeekOrigin::Set, nullptr);
        if (Succeeded(hr)) stat->cbSize.QuadPart = end;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
        if (clone != nullptr) *clone = nullptr;
        return E_NOTIMPL;
    }

private:
    ~ComStream() = default;
    std::shared_ptr<iStream> stream_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

Com<IStream> MakeComStream(std::shared_ptr<iStream> stream) {
    Com<IStream> com;
    *com.put() = new (std::nothrow) ComStream(std::move(stream));
    return com;
}

}  // namespace qvl::wic

namespace qvl {

std::shared_ptr<iFileStream> CreateFileStream() { return std::make_shared<wic::FileStream>(); }

HRESULT ReplaceTarget(const std::wstring& source, const std::wstring& target) {
    // A read-only icon is kept. Windows' move refuses to replace one, but not
    // every implementation does (Wine's does not), so it is asked here, as
    // the Linux layer asks the mode bits.
    const auto keptAsItIs = [&] {
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
               (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    };
    if (keptAsItIs()) return status::accessDenied;
    // The move replaces a link at the target itself, never what it points to,
    // and returns only once the new name is on disk (with the data that
    // commit flushed, that is all a power cut needs).
    //
    // Another writer of the same icon (another process converting the same
    // file) holds the name for the moment of its own move, and ours is then
    // refused with a sharing violation or access denied. Such a refusal is
    // tried again, after 1, 2, 4 ... 128 ms and then every 128 ms, for about
    // a second, as careful Windows tools do; an icon made read-only or a
    // folder in its place fails at once.
    const ULONGLONG start = ::GetTickCount64();
    for (DWORD pause = 1;; pause = pause < wic::kMaxReplacePauseMs ? 2 * pause : wic::kMaxReplacePauseMs) {
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return status::ok;
        const HRESULT refused = LastErrorStatus();
        if (refused != status::accessDenied && refused != status::sharingViolation &&
            refused != HresultFromWin32(ERROR_LOCK_VIOLATION))
            return refused;
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder || keptAsItIs()) return status::accessDenied;
        if (::GetTickCount64() - start + pause > wic::kReplaceRetryMs) return refused;
        ::Sleep(pause);
    }
}

HRESULT RemoveFile(const std::wstring& path) {
    return ::DeleteFileW(path.c_str()) ? status::ok : LastErrorStatus();
}

void RemoveTemporaryFilesInHand() noexcept {
    wic::gInHand.removeAll([](const wchar_t* path) { ::DeleteFileW(path); });
}

}  // namespace qvl
