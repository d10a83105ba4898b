// File names on Linux: the shell has expanded wildcards already, and a name
// is bytes (kept as lone surrogates where they are not UTF-8).

#include <sys/stat.h>

#include <climits>
#include <cerrno>

#include "app/cli/arguments.h"
#include "foundation/textcodec.h"

namespace qvl::cli {
namespace {

// The bytes of the name; false for a name a path cannot carry (a byte that
// was not UTF-8).
bool NativeName(const std::wstring& path, std::string& native) {
    for (wchar_t c : path)
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return false;
    native = ToUtf8(path);
    return true;
}

}  // namespace

bool ExpandFileArgument(const std::wstring& argument, FileList& into) {
    into.push_back(argument);
    return true;
}

const PathLimit kLongestName = {PATH_MAX, "4096 bytes"};
static_assert(PATH_MAX == 4096, "the message says 4096");

bool FitsAPath(std::string_view name) { return name.size() <= kLongestName.bytes; }

bool IsFolder(const std::wstring& path) {
    std::string native;
    struct stat st {};
    return NativeName(path, native) && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* OpenForReading(const std::wstring& path) {
    if (path == L"-") return stdin;
    std::string native;
    if (!NativeName(path, native)) {
        errno = EILSEQ;
        return nullptr;
    }
    return std::fopen(native.c_str(), "rb");
}

}  // namespace qvl::cli
