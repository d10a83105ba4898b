// The private-profile functions of the platform itself, behind the checks the
// platform does not make: only a regular file within the size limit is handed
// to it.

#include "engine/profile.h"

#include <windows.h>

#include <cstring>
#include <limits>
#include <vector>

namespace qvl::profile {
namespace {

// The API takes struct sizes as UINT.
bool FitsUint(std::size_t size) { return size <= std::numeric_limits<UINT>::max(); }

class Handle {
public:
    Handle() = default;
    ~Handle() { reset(INVALID_HANDLE_VALUE); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset(HANDLE h) {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Opens the file for reading and says what it is. A folder opens too
// (backup semantics), so it can be told apart from a missing file.
FileState Open(const std::wstring& file, DWORD share, Handle& handle) {
    const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileState::absent
                                                                              : FileState::unreadable;
    }
    handle.reset(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK) return FileState::notRegular;
    if (!::GetFileInformationByHandle(h, &info)) return FileState::unreadable;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileState::notRegular;
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > kMaxFileBytes) return FileState::tooLarge;
    return FileState::read;
}

}  // namespace

struct Snapshot::Impl {
    std::wstring file;
    Handle handle;  // held for the lookups
    FileState state = FileState::absent;
};

Snapshot::Snapshot(const std::wstring& file) : impl_(std::make_unique<Impl>()) {
    impl_->file = file;
    // Sharing only reading: while the handle is held for the lookups, the
    // file can be neither written nor replaced.
    impl_->state = Open(file, FILE_SHARE_READ, impl_->handle);
}

Snapshot::~Snapshot() = default;

FileState Snapshot::state() const noexcept { return impl_->state; }

bool PathExists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::int32_t Snapshot::readInt(const std::wstring& section, const std::wstring& key, std::int32_t fallback) const {
    if (impl_->state != FileState::read) return fallback;
    // The API returns the value as UINT; a negative one comes back wrapped.
    const UINT value =
        ::GetPrivateProfileIntW(section.c_str(), key.c_str(), fallback, impl_->file.c_str());
    return static_cast<std::int32_t>(value);
}

bool Snapshot::readStruct(const std::wstring& section, const std::wstring& key, void* data, std::size_t size) const {
    if (impl_->state != FileState::read) return false;
    if (!FitsUint(size) || size > 0x7FFFFFFEu / 2) return false;
    const wchar_t* file = impl_->file.c_str();
    // The API may accept a longer value and fills the record before it
    // checks the sum; the length is checked first and the record is only
    // written once the whole value has passed.
    std::vector<wchar_t> text(2 * size + 4, L'\0');
    const DWORD length = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", text.data(),
                                                    static_cast<DWORD>(text.size()), file);
    if (length != 2 * size + 2) return false;
    std::vector<unsigned char> record(size + 1);
    if (!::GetPrivateProfileStructW(section.c_str(), key.c_str(), record.data(), static_cast<UINT>(size), file))
        return false;
    if (size > 0) std::memcpy(data, record.data(), size);
    return true;
}

namespace {

// The API reads the whole file to rewrite it: it only gets one that a
// Snapshot would read, or none. The look shares every access and ends at
// once: the API opens the file itself, for writing.
bool MayWrite(const std::wstring& file) {
    Handle handle;
    const FileState state = Open(file, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, handle);
    return state == FileState::read || state == FileState::absent;
}

}  // namespace

bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                 const std::wstring& file) {
    if (!MayWrite(file)) return false;
    return ::WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != FALSE;
}

bool WriteStrings(const std::vector<KeyValue>& entries, const std::wstring& file) {
    if (!MayWrite(file)) return false;
    // The platform's functions write the file per key; what they leave is
    // what one call after another leaves.
    bool written = true;
    for (const KeyValue& entry : entries)
        written = ::WritePrivateProfileStringW(entry.section.c_str(), entry.key.c_str(), entry.value.c_str(),
                                               file.c_str()) != FALSE &&
                  written;
    return written;
}

bool WriteStruct(const std::wstring& section, const std::wstring& key, const void* data, std::size_t size,
                 const std::wstring& file) {
    if (!FitsUint(size) || !MayWrite(file)) return false;
    // The API's parameter is not const, but it only reads the record.
    return ::WritePrivateProfileStructW(section.c_str(), key.c_str(), const_cast<void*>(data),
                                        static_cast<UINT>(size), file.c_str()) != FALSE;
}

}  // namespace qvl::profile
