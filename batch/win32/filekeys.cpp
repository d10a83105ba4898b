// Folders on Windows: one is its volume and file index, so "\" or "/",
// letter case, ".", "..", a short 8.3 name, a junction or a second drive
// letter for it all name it alike.

#include <windows.h>

#include "batch/filekeys.h"

namespace qvl::filekeys {
namespace {

// Upper case as the file systems compare names: character by character,
// without a language's rules.
std::wstring Folded(std::wstring text) {
    if (!text.empty())
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()), text.data(),
                        static_cast<int>(text.size()), nullptr, nullptr, 0);
    return text;
}

}  // namespace

bool IsPathSeparator(wchar_t c) { return c == L'/' || c == L'\\' || c == L':'; }

std::optional<std::wstring> FolderIdentity(const std::wstring& folder) {
    // No access asked: only what the folder is.
    const HANDLE handle = ::CreateFileW(folder.empty() ? L"." : folder.c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != FALSE;
    ::CloseHandle(handle);
    if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
    return L"*" + std::to_wstring(info.dwVolumeSerialNumber) + L":" + std::to_wstring(info.nFileIndexHigh) + L":" +
           std::to_wstring(info.nFileIndexLow);
}

std::wstring NormalFolder(const std::wstring& folder) {
    // The system's own reading of a name: absolute, "." and ".." taken
    // out, "/" and doubled separators as one "\".
    const wchar_t* name = folder.empty() ? L"." : folder.c_str();
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(name, static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            full = folder;
            break;
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    for (wchar_t& c : full)
        if (c == L'\\') c = L'/';
    while (!full.empty() && full.back() == L'/') full.pop_back();
    return Folded(std::move(full));
}

std::wstring NormalName(const std::wstring& name) { return Folded(name); }

}  // namespace qvl::filekeys
