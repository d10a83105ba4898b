// The command line (app/cli/main.cpp's Run, compiled into this target, see
// CMakeLists.txt) with a fuzzed argument vector, a fuzzed --files-from list
// and a fuzzed ./settings.ini, over an imaging factory that opens nothing:
// every file fails at once with a status chosen by its name, so no file is
// read or written whatever the arguments name, and a run takes microseconds.
// The console is ours too: its text goes to memory, no signal handler is
// installed (libFuzzer keeps its own).
//
// Input: arguments separated by NUL, a double NUL, the list's bytes, a
// double NUL, settings.ini's bytes (none: no file). Every --files-from is
// pointed at the list (at most three of them), so stdin and other files are
// never read. In the list, a byte 01 and the two after it (a count, little
// end first) stand for that many "a"s, up to 9000: lines near the longest
// name a path can be (4096 bytes) without inputs of that size.
//
// What a run must show: status 0 only for --help and --version, 2 with a
// message, 1 for a batch (nothing converts); no control character or line
// separator on stdout or stderr but the line breaks, so no name can break a
// line or reach the terminal raw; every stderr line is the program's; a
// batch's log counts as many failed files as its summary, with one stderr
// line for each, and as many files as its arguments and list name. And
// ReadFileList on the list gives its lines back byte for byte, a CR before
// a line break dropped and empty lines skipped, up to a line longer than
// 4096 bytes, which it refuses by its number.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/console.h"
#include "app/cli/filelist.h"
#include "engine/imaging/imaging.h"
#include "foundation/textcodec.h"
#include "fuzz_files.h"
#include "fuzz_util.h"

namespace {

using qvl::fuzz::Require;

// Opens nothing: each file fails as a missing, forbidden, odd or unreadable
// one would, the same way every time.
class NoFactory final : public qvl::iImagingFactory {
public:
    qvl::HRESULT createDecoderFromFilename(const std::wstring& path, std::shared_ptr<qvl::iBitmapDecoder>&) override {
        static constexpr qvl::HRESULT kFailures[] = {qvl::status::fileNotFound, qvl::status::accessDenied,
                                                     qvl::status::badFileType, qvl::status::componentNotFound,
                                                     qvl::status::noUnicodeTranslation, qvl::status::badHeader};
        std::size_t h = 0;
        for (wchar_t c : path) h = h * 31 + static_cast<std::size_t>(c);
        return kFailures[h % std::size(kFailures)];
    }
    qvl::HRESULT createFormatConverter(std::shared_ptr<qvl::iFormatConverter>&) override { return refuse(); }
    qvl::HRESULT createStream(std::shared_ptr<qvl::iFileStream>&) override { return refuse(); }
    qvl::HRESULT createPngEncoder(std::shared_ptr<qvl::iBitmapEncoder>&) override { return refuse(); }
    qvl::HRESULT replaceFile(const std::wstring&, const std::wstring&) override { return refuse(); }
    qvl::HRESULT deleteFile(const std::wstring&) override { return refuse(); }

private:
    // Nothing is decoded, so nothing may get this far. Said on the descriptor:
    // stderr is the run's own stream here.
    [[noreturn]] static qvl::HRESULT refuse() {
        ::dprintf(STDERR_FILENO, "FINDING: a conversion went past a decoder that failed\n");
        std::abort();
    }
};

}  // namespace

// What the program links from its imaging backend and its console.
namespace qvl {
HRESULT CreateImagingFactory(ImagingFactory& factory) {
    factory = std::make_shared<NoFactory>();
    return status::ok;
}
void RemoveTemporaryFilesInHand() noexcept {}
}  // namespace qvl

namespace qvl::cli {
bool Print(std::FILE* to, const std::wstring& text) {
    const std::string bytes = ToUtf8(text);
    return std::fwrite(bytes.data(), 1, bytes.size(), to) == bytes.size() && std::fflush(to) == 0;
}
bool StderrIsTerminal() { return false; }
void ClearStatusLine() {}
void InstallInterruptHandler(std::atomic<bool>*, std::uint32_t) {}
bool BeginLogLine() noexcept { return true; }
void EndLogLine(std::uint32_t) noexcept {}
void NoteSummaryPrinted() noexcept {}
}  // namespace qvl::cli

namespace {

constexpr int kMaxLists = 3;

std::vector<std::string_view> Split(std::string_view text, std::string_view at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto end = text.find(at);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + at.size());
    }
}

// A stream in memory that stands in for stdout or stderr during one run
// (glibc's stdout and stderr are variables). libFuzzer keeps its own copy
// of stderr and the sanitizers write to the descriptor, so their reports
// still reach the terminal.
struct Captured {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~Captured() { std::free(data); }
    std::string_view close() {
        std::fclose(file);
        return {data, size};
    }
};

// The program's text holds no C0 or C1 control character, DEL, U+2028 or
// U+2029 but the line break.
void RequireNoControls(std::string_view text, const char* what) {
    std::wstring wide;
    Require(qvl::FromUtf8(text, wide), what);
    for (wchar_t c : wide) {
        const auto code = static_cast<std::uint32_t>(c);
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
        Require(!control || c == L'\n', what);
    }
}

std::vector<std::string_view> LinesOf(std::string_view text) {
    std::vector<std::string_view> lines = Split(text, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The number after a summary line's label, or -1.
long Count(const std::vector<std::string_view>& lines, std::string_view label) {
    for (std::string_view line : lines)
        if (line.starts_with(label)) return std::strtol(std::string(line.substr(label.size())).c_str(), nullptr, 10);
    return -1;
}

// How many files a batch of these arguments converts, read as README.md
// describes the command line: an argument is a file after "--", when it is
// "-" or shorter, or when it does not start with "-"; an option's value is
// "=VALUE" or the next argument; each --files-from adds the list's names.
// --combine makes one request of them all.
std::size_t Requests(const std::vector<std::wstring>& args, std::size_t listed) {
    static const std::string_view kValued[] = {"--sizes", "--format", "--fit",        "--orientation", "--colour",
                                               "--color", "--mode",   "--jobs",       "--combine",     "--files-from",
                                               "--output-dir"};
    std::size_t files = 0;
    bool done = false, combine = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string a = qvl::ToUtf8(args[i]);
        if (done || a.size() <= 1 || a[0] != '-') {
            ++files;
            continue;
        }
        if (a == "--") {
            done = true;
            continue;
        }
        for (std::string_view option : kValued) {
            const bool alone = a == option, joined = a.size() > option.size() && a.starts_with(option) && a[option.size()] == '=';
            if (!alone && !joined) continue;
            if (alone) ++i;
            if (option == "--files-from") files += listed;
            if (option == "--combine") combine = true;
            break;
        }
    }
    return combine ? 1 : files;
}

void CheckRun(int status, std::string_view out, std::string_view err, std::size_t expectedRequests) {
    RequireNoControls(out, "stdout holds a control character");
    RequireNoControls(err, "stderr holds a control character");
    const auto outLines = LinesOf(out), errLines = LinesOf(err);
    for (std::string_view line : errLines)
        Require(line.starts_with("quorvel-cli: ") || line.starts_with("usage: quorvel-cli ") ||
                    line.starts_with("       quorvel-cli "),
                "a line on stderr that is not the program's");
    switch (status) {
    case 0:
        Require(out.starts_with("usage: ") || out == "quorvel-cli 1.0.1\n", "status 0 without help or version");
        Require(err.empty(), "help or version with a message");
        return;
    case 2:
        Require(out.empty(), "a refusal printed on stdout");
        Require(!err.empty(), "a refusal without a message");
        return;
    case 1:
        break;
    default:
        qvl::fuzz::Finding("an exit status that is none of the documented ones");
    }
    if (out.empty() || out == "icon size not selected.\n") return;  // --quiet, or no size
    const long requests = Count(outLines, "requests  : "), succeeded = Count(outLines, "succeeded : "),
               failed = Count(outLines, "failed    : ");
    Require(requests >= 1 && succeeded == 0 && failed == requests, "a summary that does not add up");
    Require(static_cast<std::size_t>(requests) == expectedRequests, "a batch of another count of files than its arguments name");
    Require(outLines.front() == "convert start", "a log that does not start as a batch's");
    const auto failedLines = std::count_if(outLines.begin(), outLines.end(),
                                           [](std::string_view l) { return l.starts_with("failed HRESULT("); });
    Require(failedLines == requests, "a log with another count of failed files");
    Require(static_cast<long>(errLines.size()) == requests, "not one stderr line for each failed file");
}

constexpr std::size_t kLongestName = 4096;  // PATH_MAX

std::string Expanded(std::string_view list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != '\x01' || i + 2 >= list.size()) {
            out += list[i];
            continue;
        }
        const std::size_t count = static_cast<unsigned char>(list[i + 1]) | static_cast<unsigned char>(list[i + 2]) << 8;
        out.append(std::min<std::size_t>(count, 9000), 'a');
        i += 2;
    }
    return out;
}

// The list's names, as ReadFileList must give them, and the number (from
// 1) of the first line too long to be one, or 0.
struct Listed {
    std::vector<std::string_view> names;
    std::size_t longLine = 0;
};
Listed ListLines(std::string_view bytes) {
    Listed listed;
    std::size_t number = 0;
    const auto lines = Split(bytes, "\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (i + 1 == lines.size() && line.empty()) break;  // after the last break
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > kLongestName) {
            listed.longLine = number;
            break;
        }
        if (!line.empty()) listed.names.push_back(line);
    }
    return listed;
}

// The bytes a name read from a list stands for (U+DC80..U+DCFF: a byte that
// was not UTF-8).
std::string BytesOf(const std::wstring& name) {
    std::string out;
    for (wchar_t c : name) {
        const auto cp = static_cast<std::uint32_t>(c);
        if (cp >= 0xDC80 && cp <= 0xDCFF) out += static_cast<char>(cp & 0xFF);
        else out += qvl::ToUtf8(std::wstring(1, c));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qvl::fuzz::Folder folder("cli");
    static const bool entered = [] {
        Require(::chdir(folder.path.c_str()) == 0, "chdir failed");
        return true;
    }();
    (void)entered;
    const std::string listPath = folder.file("list.txt");
    const std::wstring listWide(listPath.begin(), listPath.end());

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto sections = Split(input, std::string_view("\0\0", 2));
    const std::string_view argText = sections[0];
    const std::string list = Expanded(sections.size() > 1 ? sections[1] : std::string_view());
    qvl::fuzz::WriteFile(listPath, list.data(), list.size());
    if (sections.size() > 2) {
        const std::string_view settings = input.substr(static_cast<std::size_t>(sections[2].data() - input.data()));
        qvl::fuzz::WriteFile("settings.ini", settings.data(), settings.size());
    } else {
        ::unlink("settings.ini");
    }

    // The arguments as the program's entry point makes them from bytes.
    std::vector<std::wstring> args;
    if (!argText.empty())
        for (std::string_view a : Split(argText, std::string_view("\0", 1))) args.push_back(qvl::FromUtf8Escaped(a));
    int lists = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool alone = args[i] == L"--files-from", joined = args[i].starts_with(L"--files-from=");
        if (!alone && !joined) continue;
        if (++lists > kMaxLists) args[i] = L"--files-from-no-more";  // an unknown option
        else if (joined) args[i] = L"--files-from=" + listWide;
        else if (i + 1 < args.size()) args[++i] = listWide;
    }

    const Listed listed = ListLines(list);
    const std::size_t expectedRequests = Requests(args, listed.names.size());
    Captured out, err;
    std::FILE* const realOut = stdout;
    std::FILE* const realErr = stderr;
    stdout = out.file;
    stderr = err.file;
    const int status = qvl::cli::Run(args);
    stdout = realOut;
    stderr = realErr;
    CheckRun(status, out.close(), err.close(), expectedRequests);

    // The list on its own.
    using qvl::cli::ListEnd;
    qvl::cli::NameSpool names;
    const ListEnd end = qvl::cli::ReadFileList(listWide, names);
    const std::size_t longLine = end.kind == ListEnd::longLine ? end.line : 0;
    Require(end.kind == ListEnd::read || end.kind == ListEnd::longLine, "a list file is not read");
    Require(longLine == listed.longLine, "a long line is refused otherwise");
    Require(names.size() == listed.names.size(), "a list gives another count of names");
    names.rewind();
    for (std::size_t i = 0; i < names.size(); ++i)
        Require(BytesOf(names.next()) == listed.names[i], "a list gives another name");
    return 0;
}
