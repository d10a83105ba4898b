#pragma once
// Private-profile (INI) files, with the platform's semantics: sections and
// keys match without regard to case, integers read with an optional sign in
// decimal or 0x hex, writing one key keeps every other line of the file
// (and the key's own spelling).
// Windows uses its own API; Linux ours.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl::profile {

// Whether a file or folder exists at `path` (GetFileAttributesW's test).
bool PathExists(const std::wstring& path);

// The key's integer value, or `fallback` when the file, section or key is
// missing. Text after the leading number is ignored; no number reads as 0.
std::int32_t ReadInt(const std::wstring& section, const std::wstring& key, std::int32_t fallback,
                     const std::wstring& file);

// Sets the key to `value`, creating the file and the section as needed.
bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                 const std::wstring& file);

// A binary record stored as upper-case hex digits, two a byte, followed by
// a checksum byte (the sum of the bytes, modulo 256). Reading fails when the
// key is missing, its length is not that of `size` bytes or the sum is wrong.
bool ReadStruct(const std::wstring& section, const std::wstring& key, void* data, std::size_t size,
                const std::wstring& file);
bool WriteStruct(const std::wstring& section, const std::wstring& key, const void* data,
                 std::size_t size, const std::wstring& file);

}  // namespace qvl::profile
