#include "app/cli/filelist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/cli/arguments.h"
#include "engine/helper.h"
#include "foundation/textcodec.h"

namespace qvl::cli {

bool ReadFileList(const std::wstring& path, FileList& into, std::size_t& longLine) {
    longLine = 0;
    std::FILE* file = OpenForReading(path);
    if (file == nullptr) return false;
    errno = 0;
    std::size_t number = 0;
    std::string line;
    // A completed line: a CR before its break dropped, an empty one skipped.
    const auto take = [&] {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!FitsAPath(line)) return false;
        if (!line.empty()) into.push_back(FromUtf8Escaped(line));
        line.clear();
        return true;
    };
    char buffer[65536];
    std::size_t n = 0;
    bool fits = true;
    while (fits && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        for (std::size_t at = 0; fits && at < n;) {
            const void* found = std::memchr(buffer + at, '\n', n - at);
            const std::size_t end = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - buffer) : n;
            line.append(buffer + at, end - at);
            // The CR that may end the line is one byte more.
            if (line.size() > kLongestName.bytes + 1) {
                ++number;
                fits = false;
            } else if (found != nullptr) {
                fits = take();
            }
            at = end + 1;
        }
    }
    const bool failed = fits && std::ferror(file) != 0;
    const int error = errno != 0 ? errno : EIO;
    if (file != stdin) std::fclose(file);
    if (failed) {
        errno = error;
        return false;
    }
    if (fits && !line.empty()) fits = take();
    if (!fits) {
        longLine = number;
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

std::wstring IconPathIn(const std::wstring& folder, const std::wstring& source) {
    const std::size_t base = NameStart(source);
    const bool joined = folder.empty() || IsPathSeparator(folder.back());
    return folder + (joined ? L"" : L"/") + IconPathFor(source.substr(base));
}

}  // namespace qvl::cli
