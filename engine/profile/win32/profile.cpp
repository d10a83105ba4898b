// The private-profile functions of the platform itself.

#include "engine/profile.h"

#include <windows.h>

#include <cstring>
#include <limits>
#include <vector>

namespace qvl::profile {
namespace {

// The API takes struct sizes as UINT.
bool FitsUint(std::size_t size) { return size <= std::numeric_limits<UINT>::max(); }

}  // namespace

bool PathExists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::int32_t ReadInt(const std::wstring& section, const std::wstring& key, std::int32_t fallback,
                     const std::wstring& file) {
    // The API returns the value as UINT; a negative one comes back wrapped.
    const UINT value = ::GetPrivateProfileIntW(section.c_str(), key.c_str(), fallback, file.c_str());
    return static_cast<std::int32_t>(value);
}

bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                 const std::wstring& file) {
    return ::WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != FALSE;
}

bool ReadStruct(const std::wstring& section, const std::wstring& key, void* data, std::size_t size,
                const std::wstring& file) {
    if (!FitsUint(size) || size > 0x7FFFFFFEu / 2) return false;
    // The API may accept a longer value and fills the record before it
    // checks the sum; the length is checked first and the record is only
    // written once the whole value has passed.
    std::vector<wchar_t> text(2 * size + 4, L'\0');
    const DWORD length = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", text.data(),
                                                    static_cast<DWORD>(text.size()), file.c_str());
    if (length != 2 * size + 2) return false;
    std::vector<unsigned char> record(size + 1);
    if (!::GetPrivateProfileStructW(section.c_str(), key.c_str(), record.data(), static_cast<UINT>(size),
                                    file.c_str()))
        return false;
    if (size > 0) std::memcpy(data, record.data(), size);
    return true;
}

bool WriteStruct(const std::wstring& section, const std::wstring& key, const void* data, std::size_t size,
                 const std::wstring& file) {
    if (!FitsUint(size)) return false;
    // The API's parameter is not const, but it only reads the record.
    return ::WritePrivateProfileStructW(section.c_str(), key.c_str(), const_cast<void*>(data),
                                        static_cast<UINT>(size), file.c_str()) != FALSE;
}

}  // namespace qvl::profile
