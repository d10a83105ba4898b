/*
 * Judges files by name alone: a path is cut to the text after its last dot, folded to lower case
 * and looked up in one fixed table, and a list passes when no path in it fails.
 */
#include "intake/filter.h"

#include <string>
#include <string_view>

namespace qvl {
namespace {

constexpr std::wstring_view kAcceptedExtensions[] = {
    L"bmp", L"gif", L"png", L"dds", L"tiff", L"tif", L"jpeg", L"jpe", L"jpg", L"jfif", L"webp",
};

}  // namespace

bool IsAcceptedFile(const std::wstring& path) {
    std::wstring working = path;
    // The last dot counts: "a.tar.PNG" is cut to "PNG" and folded to "png", which the table holds.
    const auto dot = working.rfind(L'.');
    if (dot != std::wstring::npos) {
        working.erase(0, dot + 1);
        // Only A-Z fold, as the runtime's default locale does: a fullwidth
        // capital stays what it is.
        for (wchar_t& c : working)
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    for (std::wstring_view ext : kAcceptedExtensions)
        if (working == ext) return true;
    return false;
}

std::span<const std::wstring_view> AcceptedExtensions() noexcept { return kAcceptedExtensions; }

bool CanAcceptFiles(const FileList& files) {
    for (const auto& path : files)
        if (!IsAcceptedFile(path)) return false;
    return true;
}

}  // namespace qvl
