// File names on Linux: the shell has expanded wildcards already, and a name
// is bytes (kept as lone surrogates where they are not UTF-8).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>

#include "app/cli/arguments.h"
#include "engine/imaging/native/posix_path.h"

namespace qvl::cli {
namespace {

// The bytes of the name, as every Linux part of the program makes them;
// false for a name a path cannot carry (a byte that was not UTF-8).
bool NativeName(const std::wstring& path, std::string& native) { return Succeeded(native::ToNativePath(path, native)); }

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

std::FILE* OpenScratchFile() {
    // Unnamed from the start (O_TMPFILE), so not even a kill leaves it behind.
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
    const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return std::tmpfile();
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace qvl::cli
