// quorvel-cli: the same batch the window runs on a drop, on the command line.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/console.h"
#include "batch/iconsavedialog.h"
#include "engine/helper.h"
#include "foundation/textcodec.h"
#include "intake/filter.h"

namespace {

constexpr char kUsage[] =
    "usage: quorvel-cli [--sizes LIST] [--mode MODE] FILE...\n"
    "       quorvel-cli --help | --version\n";

constexpr char kHelp[] =
    "Converts images (bmp, gif, png, dds, tiff, jpeg) into Windows icon files.\n"
    "Each FILE gets an icon beside it, named like it with the extension replaced\n"
    "by .ico, holding one PNG-compressed 32-bit entry per size. An older icon of\n"
    "that name is replaced only once the new one is complete.\n"
    "\n"
    "Options:\n"
    "  --sizes LIST  comma-separated square sizes, each 1 to 256, written in\n"
    "                ascending order (for example 16,24,32,48,256)\n"
    "  --mode MODE   how images are scaled, by name or number:\n"
    "                0 nearest neighbor  the source pixel under each target pixel's centre\n"
    "                1 bilinear          triangle filter, widened when shrinking (area-aware)\n"
    "                2 bicubic           Catmull-Rom cubic, widened when shrinking\n"
    "                3 fant              exact area average when shrinking, triangle when enlarging\n"
    "                (\"nearest\" also names mode 0; names ignore case)\n"
    "  --help        shows this text\n"
    "  --version     shows the version\n"
    "\n"
    "Defaults come from ./settings.ini (the window's settings) when it exists,\n"
    "else sizes 16,24,32 and bicubic. The command line never writes settings.ini.\n"
    "Every FILE must end in .bmp .gif .png .dds .tiff .tif .jpeg .jpe or .jpg,\n"
    "as for a drop on the window; otherwise nothing is converted.\n"
    "Ctrl-C stops after the file in hand; a second Ctrl-C stops at once.\n"
    "\n"
    "Exit status: 0 every file converted, 1 a file failed or the batch was\n"
    "cancelled, 2 bad usage or a refused file.\n";

using qvl::cli::Print;

// The command line's view of the dialog: the log on stdout, the status on
// stderr while it is a terminal, the final status on stdout at the end.
class ConsoleView final : public qvl::iProgressView {
public:
    ConsoleView() : live_(qvl::cli::StderrIsTerminal()) {}

    void setStatusText(const std::wstring& text) override {
        status_ = text;
        if (!live_) return;
        std::wstring line = text;
        std::replace(line.begin(), line.end(), L'\n', L' ');
        qvl::cli::ClearStatusLine();
        Print(stderr, line);
        std::fflush(stderr);
    }
    void addLogLine(const std::wstring& text) override {
        clearStatusLine();
        Print(stdout, text + L"\n");
        std::fflush(stdout);
    }
    void showLastLogLine() override {}
    void setButtonText(const std::wstring&) override {}
    void enableButton() override {}

    void finish() {
        clearStatusLine();
        Print(stdout, status_);
        if (!status_.empty() && status_.back() != L'\n') std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    void clearStatusLine() {
        if (live_) qvl::cli::ClearStatusLine();
    }
    bool live_;
    std::wstring status_;
};

std::optional<std::int32_t> ParseMode(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* name;
        std::int32_t mode;
    } kNames[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"nearest neighbor", 0}, {"nearest", 0},
                  {"bilinear", 1}, {"bicubic", 2}, {"fant", 3}};
    for (const auto& n : kNames)
        if (lower == n.name) return n.mode;
    return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> ParseSizes(std::string_view text) {
    std::vector<std::uint32_t> sizes;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        if (item.empty() || item.size() > 3 || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const auto size = static_cast<std::uint32_t>(std::stoul(std::string(item)));
        if (size < 1 || size > 256) return std::nullopt;
        sizes.push_back(size);
        start = comma + 1;
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Why the drop filter refuses this path.
std::string RefusalReason(const std::wstring& path) {
    const auto dot = path.rfind(L'.');
    if (dot == std::wstring::npos) return "it has no extension";
    return "its extension is not one of bmp gif png dds tiff tif jpeg jpe jpg";
}

}  // namespace

// Ctrl-C is the dialog's Cancel button; a second one ends at once. A file
// being written then is left only as a temporary file, never as a partial icon.
int qvl::cli::Run(const std::vector<std::wstring>& wideArgs) {
    // Options are ASCII; files keep their wide names.
    std::vector<std::string> argv;
    for (const std::wstring& arg : wideArgs) argv.push_back(qvl::ToUtf8(arg));
    const int argc = static_cast<int>(argv.size());

    std::optional<std::vector<std::uint32_t>> sizes;
    std::optional<std::int32_t> mode;
    qvl::FileList files;
    bool optionsDone = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (!optionsDone && arg == "--version") {
            std::puts("quorvel-cli 1.0.1");
            return 0;
        } else if (!optionsDone && (arg == "--sizes" || arg.starts_with("--sizes="))) {
            std::string_view value;
            if (arg == "--sizes") {
                if (++i >= argc) return UsageError("--sizes needs a list of sizes");
                value = argv[i];
            } else {
                value = arg.substr(8);
            }
            sizes = ParseSizes(value);
            if (!sizes) return UsageError("bad --sizes \"" + std::string(value) + "\": give sizes from 1 to 256, comma-separated");
        } else if (!optionsDone && (arg == "--mode" || arg.starts_with("--mode="))) {
            std::string_view value;
            if (arg == "--mode") {
                if (++i >= argc) return UsageError("--mode needs a mode");
                value = argv[i];
            } else {
                value = arg.substr(7);
            }
            mode = ParseMode(value);
            if (!mode) return UsageError("bad --mode \"" + std::string(value) + "\": give nearest neighbor, bilinear, bicubic, fant or 0-3");
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + std::string(arg));
        } else {
            files.push_back(wideArgs[i]);
        }
    }
    if (files.empty()) return UsageError("no files given");

    if (!qvl::CanAcceptFiles(files)) {
        for (const auto& path : files) {
            if (qvl::CanAcceptFiles({path})) continue;
            std::fputs("quorvel-cli: refused ", stderr);
            Print(stderr, path);
            std::fprintf(stderr, ": %s\n", RefusalReason(path).c_str());
        }
        std::fputs("quorvel-cli: nothing converted\n", stderr);
        return 2;
    }

    qvl::IconSaveDialog batch;
    qvl::IconSaveDialog::Impl& impl = batch.impl();
    impl.settings.load();
    if (sizes) impl.explicitSizes = *sizes;
    if (mode) impl.settings.interpolationMode = *mode;
    impl.files = files;
    const qvl::HRESULT created = qvl::CreateImagingFactory(impl.factory);
    if (qvl::Failed(created)) {
        std::fprintf(stderr, "quorvel-cli: the imaging layer could not start (HRESULT %X)\n",
                     static_cast<unsigned>(created));
        return 1;
    }

    ConsoleView view;
    impl.dialog = &view;
    qvl::cli::InstallInterruptHandler(&impl.cancelRequested);

    impl.setButtonMode(0);
    impl.readyEvent.set();
    const int result = impl.run();
    view.finish();

    const bool allConverted = result == 0 && !impl.iconSizes().empty() && !impl.cancelRequested &&
                              impl.successCount == impl.requestCount;
    return allConverted ? 0 : 1;
}
