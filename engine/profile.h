#pragma once
// Private-profile (INI) files, with the platform's semantics: sections and
// keys match without regard to case, integers read with an optional sign in
// decimal or 0x hex, writing one key keeps every other line of the file
// (and the key's own spelling).
// Windows uses its own API; Linux ours.
//
// A profile file is only ever read when it is a regular file of at most
// kMaxFileBytes: anything else (a folder, a FIFO, a device, a huge file)
// reads as absent and is never written, so a hostile file can neither hang
// the program nor make it allocate without bound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvl::profile {

// Far above any file we write (a few hundred bytes).
inline constexpr std::uint64_t kMaxFileBytes = 1u << 20;

// What opening a profile file found.
enum class FileState {
    absent,      // no such file
    read,        // a regular file within the limit: its keys are read
    notRegular,  // a folder, FIFO, device, ...: not read
    tooLarge,    // more than kMaxFileBytes: not read
    unreadable,  // there, but it could not be opened or read
};

// Where the INI files are when no folder is given.
inline constexpr wchar_t kCurrentFolder[] = L".";

// `name` in `folder`, in the form the layer takes (".\settings.ini").
inline std::wstring FileIn(const std::wstring& folder, const wchar_t* name) {
    return folder + L"\\" + name;
}

// Whether a file or folder exists at `path` (GetFileAttributesW's test).
bool PathExists(const std::wstring& path);

// A profile file opened once for any number of lookups, so a load reads the
// file once and sees one version of it. Unless the state is `read`, every
// lookup misses.
class Snapshot {
public:
    explicit Snapshot(const std::wstring& file);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    FileState state() const noexcept;

    // The key's integer value, or `fallback` when the section or key is
    // missing. Text after the leading number is ignored; no number reads as 0.
    std::int32_t readInt(const std::wstring& section, const std::wstring& key, std::int32_t fallback) const;

    // A binary record stored as upper-case hex digits, two a byte, followed
    // by a checksum byte (the sum of the bytes, modulo 256). Fails, leaving
    // `data` untouched, when the key is missing, its length is not that of
    // `size` bytes or the sum is wrong.
    bool readStruct(const std::wstring& section, const std::wstring& key, void* data, std::size_t size) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Sets the key to `value`, creating the file and the section as needed.
// False, with nothing written, when the file is there but is not one that
// Snapshot would read, or is one its owner may not write (Linux: a mode
// without u+w, as Windows refuses a read-only file).
bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                 const std::wstring& file);

// One key of a write of several.
struct KeyValue {
    std::wstring section;
    std::wstring key;
    std::wstring value;
};

// Sets each key in turn as WriteString does, the file written once (on
// Linux; Windows' own functions write it per key) and only if it changes.
bool WriteStrings(const std::vector<KeyValue>& entries, const std::wstring& file);
bool WriteStruct(const std::wstring& section, const std::wstring& key, const void* data,
                 std::size_t size, const std::wstring& file);

}  // namespace qvl::profile
