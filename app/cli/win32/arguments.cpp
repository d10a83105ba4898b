// File names on Windows. cmd.exe and PowerShell pass "*.png" on unexpanded,
// so the program expands wildcards itself. The arguments come from wmain,
// split by the C runtime, whose own globbing is pinned off below: it would
// expand before we could say which pattern matched nothing, and it follows
// no rule of ours about hidden files or order.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>

#include "app/cli/arguments.h"
#include "foundation/textcodec.h"

// mingw-w64's startup code reads this to decide whether argv is globbed;
// defining it here keeps the library's default out of the question.
extern "C" {
int _dowildcard = 0;
}

namespace qvl::cli {
namespace {

wchar_t Folded(wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); }

// Whether `name` matches `pattern` (* any run, ? one character), case
// folded. FindFirstFileW also matches a file's short 8.3 name ("*.jpe"
// finds "a.jpeg" by "A~1.JPE"); this is asked of the long name only.
bool Matches(std::wstring_view pattern, std::wstring_view name) {
    std::size_t p = 0, n = 0, star = std::wstring_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == L'?' || Folded(pattern[p]) == Folded(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

}  // namespace

bool ExpandFileArgument(const std::wstring& argument, FileList& into) {
    const std::size_t base = NameStart(argument);
    const std::wstring_view pattern = std::wstring_view(argument).substr(base);
    if (pattern.find_first_of(L"*?") == std::wstring_view::npos) {
        into.push_back(argument);
        return true;
    }
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(argument.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        constexpr DWORD kLeftOut = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
        do {
            if ((found.dwFileAttributes & kLeftOut) == 0 && Matches(pattern, found.cFileName))
                names.emplace_back(found.cFileName);
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    for (const std::wstring& name : names) into.push_back(argument.substr(0, base) + name);
    return !names.empty();
}

// No UTF-16 unit takes more than three bytes of UTF-8.
const PathLimit kLongestName = {3 * 32767, "32767 UTF-16 units"};

bool FitsAPath(std::string_view name) {
    return name.size() <= 32767 || FromUtf8Escaped(name).size() <= 32767;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::FILE* OpenForReading(const std::wstring& path) {
    if (path == L"-") {
        // Text mode would end the list at a ^Z.
        _setmode(_fileno(stdin), _O_BINARY);
        return stdin;
    }
    return ::_wfopen(path.c_str(), L"rb");
}

std::FILE* OpenScratchFile() {
    // The runtime's tmpfile() puts its file in the root of the drive, which
    // an ordinary user may not write; this one goes where %TEMP% says and is
    // deleted when its last handle closes, also when the process is killed.
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(folder, L"qvl", 0, name) == 0) {
        errno = EACCES;
        return nullptr;
    }
    const HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ::DeleteFileW(name);
        errno = EACCES;
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "w+b");
    if (file == nullptr) ::_close(fd);
    return file;
}

}  // namespace qvl::cli
