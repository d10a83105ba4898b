// Folders on Linux: one is its device and inode, so a link to it, "..",
// "." and doubled "/" all name it alike.

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "batch/filekeys.h"
#include "engine/imaging/native/posix_path.h"

namespace qvl::filekeys {
namespace {

// The bytes of the name, as every Linux part of the program makes them;
// false for one no path can carry (a byte that was not UTF-8, or a NUL).
bool NativeName(const std::wstring& path, std::string& native) { return Succeeded(native::ToNativePath(path, native)); }

}  // namespace

bool IsPathSeparator(wchar_t c) { return c == L'/'; }

std::optional<std::wstring> FolderIdentity(const std::wstring& folder) {
    std::string native;
    struct stat st {};
    if (!NativeName(folder.empty() ? L"." : folder, native) || ::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return L"*" + std::to_wstring(static_cast<unsigned long long>(st.st_dev)) + L":" +
           std::to_wstring(static_cast<unsigned long long>(st.st_ino));
}

std::wstring NormalFolder(const std::wstring& folder) {
    std::wstring whole = folder;
    if (whole.empty() || whole.front() != L'/') {
        std::vector<char> here(4096);
        if (::getcwd(here.data(), here.size()) != nullptr) whole = FromUtf8Escaped(here.data()) + L"/" + whole;
    }
    const bool absolute = !whole.empty() && whole.front() == L'/';
    std::vector<std::wstring> parts;
    for (std::size_t at = 0; at <= whole.size();) {
        const std::size_t end = std::min(whole.find(L'/', at), whole.size());
        const std::wstring part = whole.substr(at, end - at);
        if (part == L"..") {
            // Above the root is the root; a relative path keeps what it cannot take off.
            if (!parts.empty() && parts.back() != L"..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::wstring normal;
    for (const std::wstring& part : parts) normal += (normal.empty() && !absolute ? L"" : L"/") + part;
    return normal.empty() && !absolute ? L"." : normal;
}

std::wstring NormalName(const std::wstring& name) { return name; }

}  // namespace qvl::filekeys
