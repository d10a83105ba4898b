#include "app/cli/filelist.h"

#include <cerrno>
#include <cstdio>

#include "app/cli/arguments.h"
#include "engine/helper.h"
#include "foundation/textcodec.h"

namespace qvl::cli {

bool ReadFileList(const std::wstring& path, FileList& into) {
    std::FILE* file = OpenForReading(path);
    if (file == nullptr) return false;
    errno = 0;
    std::string bytes;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    const int error = errno != 0 ? errno : EIO;
    if (file != stdin) std::fclose(file);
    if (failed) {
        errno = error;
        return false;
    }
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::size_t last = end;
        if (last > start && bytes[last - 1] == '\r') --last;
        if (last > start) into.push_back(FromUtf8Escaped(std::string_view(bytes).substr(start, last - start)));
        start = end + 1;
    }
    return true;
}

std::wstring IconPathIn(const std::wstring& folder, const std::wstring& source) {
    const std::size_t base = NameStart(source);
    const bool joined = folder.empty() || IsPathSeparator(folder.back());
    return folder + (joined ? L"" : L"/") + IconPathFor(source.substr(base));
}

}  // namespace qvl::cli
