// quorvel-cli: the same batch the window runs on a drop, on the command line.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <optional>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/arguments.h"
#include "app/cli/combine.h"
#include "app/cli/console.h"
#include "app/cli/filelist.h"
#include "batch/iconsavedialog.h"
#include "engine/helper.h"
#include "engine/scalemodes.h"
#include "foundation/escapecontrols.h"
#include "foundation/reasons.h"
#include "foundation/textcodec.h"
#include "intake/filter.h"

namespace {

constexpr char kUsage[] =
    "usage: quorvel-cli [--sizes LIST] [--mode MODE] FILE...\n"
    "       quorvel-cli --help | --version\n";

constexpr char kHelp[] =
    "Converts images (bmp, gif, png, dds, tiff, jpeg, webp) into Windows icon files.\n"
    "Each FILE gets an icon beside it, named like it with the extension replaced\n"
    "by .ico, holding one PNG-compressed 32-bit entry per size. An older icon of\n"
    "that name is replaced only once the new one is complete.\n"
    "\n"
    "Options:\n"
    "  --sizes LIST  comma-separated square sizes, each 1 to 256, written in\n"
    "                ascending order (for example 16,24,32,48,256)\n"
    "  --mode MODE   how images are scaled, by name or number:\n";

// After the modes' lines.
constexpr char kHelpOptionsEnd[] =
    "  --help        shows this text\n"
    "  --version     shows the version\n"
    "  --sizes windows  the sizes Windows asks for: 16,20,24,32,40,48,64,96,256\n"
    "  --format FMT  what each entry holds, by name or number:\n";
// After the formats' lines.
constexpr char kHelpFit[] = "  --fit FIT     how a non-square image fills the square, by name or number:\n";

// After the fits' lines.
constexpr char kHelpOrientation[] = "  --orientation HOW  what is done with a photo's orientation tag:\n";
constexpr char kHelpColour[] = "  --colour HOW  what is done with an embedded colour profile (or --color):\n";

// After the colours' lines.
constexpr char kHelpEnd[] =
    "  --jobs N      converts up to N files at once (default and \"all\": one per\n"
    "                hardware thread); the log reads the same for every N\n"
    "  --files-from LIST  also converts the files LIST names, one a line, in its\n"
    "                place among the FILEs (\"-\": read the names from stdin)\n"
    "  --output-dir DIR  writes each icon into DIR (a folder that exists), named\n"
    "                after its source; of two sources of one name the later stands\n"
    "  --quiet       prints no log: only a line on stderr for each failed file\n"
    "\n"
    "Defaults come from ./settings.ini (the window's settings) when it exists,\n"
    "else sizes 16,24,32 and bicubic. The command line never writes settings.ini.\n"
    "Every FILE must end in .bmp .gif .png .dds .tiff .tif .jpeg .jpe .jpg .jfif\n"
    "or .webp, as for a drop on the window; otherwise nothing is converted.\n"
    "Ctrl-C stops after the files in hand; a second Ctrl-C stops at once.\n"
    "Each file that fails is named on stderr with the reason.\n"
    "\n"
    "Exit status: 0 every file converted, 1 a file failed or the batch was\n"
    "cancelled, 2 bad usage or a refused file.\n";

using qvl::cli::Print;

// The command line's view of the dialog: the log on stdout, the status on
// stderr while it is a terminal, the final status on stdout at the end. A log
// that cannot be written cancels the batch, as Ctrl-C does: nobody would see
// what the rest of it did.
class ConsoleView final : public qvl::iProgressView {
public:
    ConsoleView(qvl::IconSaveDialog::Impl& batch, bool quiet)
        : live_(!quiet && qvl::cli::StderrIsTerminal()), quiet_(quiet), batch_(batch) {}

    void setStatusText(const std::wstring& text) override {
        status_ = text;
        if (!live_) return;
        std::wstring line = text;
        std::replace(line.begin(), line.end(), L'\n', L' ');
        qvl::cli::ClearStatusLine();
        Print(stderr, line);
    }
    void addLogLine(const std::wstring& text) override {
        if (!qvl::cli::BeginLogLine()) return;  // a signal is ending the process
        clearStatusLine();
        write(text + L"\n");
        // A failed file is named on stderr with its reason, in the log's order;
        // a failure to write its icon names the icon.
        constexpr std::wstring_view kFailed = L"failed ";
        if (!batch_.reportedFile.empty() && text.starts_with(kFailed)) {
            std::wstring named = batch_.reportedFile;
            std::string reason = qvl::FailureReason(qvl::ToUtf8(text.substr(kFailed.size())));
            if (const auto icon = qvl::IconFailureIn(batch_.reportedFailure)) {
                named = icon->icon();
                reason = icon->reason();
            }
            Print(stderr, L"quorvel-cli: " + qvl::EscapeControls(named) + L": " + qvl::FromUtf8Escaped(reason) + L"\n");
        }
        qvl::cli::EndLogLine(batch_.successCount);
    }
    void showLastLogLine() override {}
    void setButtonText(const std::wstring&) override {}
    void enableButton() override {}
    void disableButton() override {}

    void finish() {
        qvl::cli::NoteSummaryPrinted();
        clearStatusLine();
        write(!status_.empty() && status_.back() != L'\n' ? status_ + L"\n" : status_);
    }

    // The errno of the first write to stdout that failed; 0 when none did.
    int writeError() const { return writeError_; }

private:
    void write(const std::wstring& text) {
        if (writeError_ != 0 || quiet_) return;
        errno = 0;
        if (Print(stdout, text)) return;
        writeError_ = errno != 0 ? errno : EIO;
        batch_.cancelRequested = true;
    }
    void clearStatusLine() {
        if (live_) qvl::cli::ClearStatusLine();
    }
    bool live_;
    bool quiet_;
    qvl::IconSaveDialog::Impl& batch_;
    int writeError_ = 0;
    std::wstring status_;
};

// The value of the group's row that a command-line word names.
std::optional<std::int32_t> ParseChoice(const qvl::ChoiceGroup& group, std::string_view text) {
    const qvl::Choice* row = group.byName(qvl::FromUtf8Escaped(text));
    if (row == nullptr) return std::nullopt;
    return row->value;
}

// A group's lines of --help: number, name and what it does, in columns,
// then the other names they go by ("nearest" also names mode 0).
std::string ChoiceHelp(const qvl::ChoiceGroup& group, const std::string& noun) {
    const std::string indent(16, ' ');
    std::size_t column = 0;
    for (const qvl::Choice& row : group.rows()) column = std::max(column, row.name.size() + 2);
    std::string text;
    std::string aliases;
    for (const qvl::Choice& row : group.rows()) {
        std::string name = qvl::ToUtf8(row.name);
        name.resize(column, ' ');
        text += indent + std::to_string(row.value) + " " + name + qvl::ToUtf8(row.help) + "\n";
        for (std::wstring_view alias : row.aliases) {
            if (alias.empty()) continue;
            aliases += "\"" + qvl::ToUtf8(alias) + "\" also names " + noun + " " + std::to_string(row.value) + "; ";
        }
    }
    return text + indent + "(" + aliases + "names ignore case)\n";
}

// What a bad word is told: "nearest neighbor, bilinear, bicubic, fant or 0-3".
std::string ChoiceList(const qvl::ChoiceGroup& group) {
    const auto rows = group.rows();
    std::string text;
    for (const qvl::Choice& row : rows) text += qvl::ToUtf8(row.name) + ", ";
    text.resize(text.size() - 2);
    return text + " or " + std::to_string(rows.front().value) + "-" + std::to_string(rows.back().value);
}

std::optional<std::vector<std::uint32_t>> ParseSizes(std::string_view text) {
    // The named set, in either case as the choices' names are.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == "windows") return std::vector<std::uint32_t>(std::begin(qvl::kWindowsIconSizes), std::end(qvl::kWindowsIconSizes));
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

// --jobs: a plain decimal number of threads, 1 to 1024, or "all".
std::optional<std::uint32_t> ParseJobs(std::string_view text) {
    if (text == "all") return qvl::DefaultJobCount();
    if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto jobs = static_cast<std::uint32_t>(std::stoul(std::string(text)));
    if (jobs < 1 || jobs > 1024) return std::nullopt;
    return jobs;
}

// A word of the command line as a message quotes it.
std::string Shown(std::string_view word) { return qvl::ToUtf8(qvl::EscapeControls(qvl::FromUtf8Escaped(word))); }

// What --help and --version end with: their text must have reached stdout.
int Written(int status) {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    std::fprintf(stderr, "quorvel-cli: cannot write to stdout (%s)\n", std::strerror(errno));
    return 1;
}

// The names given could not be kept for the batch (the scratch file of a
// long list could not be written).
int CannotKeepNames() {
    std::fprintf(stderr, "quorvel-cli: cannot keep the names given (%s)\n", std::strerror(errno));
    return 1;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "quorvel-cli: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Why the drop filter refuses this path.
std::string RefusalReason(const std::wstring& path) {
    const auto dot = path.rfind(L'.');
    if (dot == std::wstring::npos) return "it has no extension";
    return "its extension is not one of bmp gif png dds tiff tif jpeg jpe jpg jfif webp";
}

// Says why settings.ini, which is there, gives no settings.
void ReportSettingsFile(qvl::profile::FileState state) {
    using qvl::profile::FileState;
    std::string why;
    if (state == FileState::tooLarge)
        why = "is larger than " + std::to_string(qvl::profile::kMaxFileBytes >> 20) + " MiB";
    else if (state == FileState::notRegular)
        why = "is not a regular file";
    else if (state == FileState::unreadable)
        why = "could not be read";
    else
        return;
    std::fprintf(stderr, "quorvel-cli: settings.ini %s: ignored, the defaults are used\n", why.c_str());
}

}  // namespace

// Ctrl-C is the dialog's Cancel button; a second one ends at once, as SIGTERM
// and SIGHUP do. A file being written then is removed, never left as a
// partial icon.
static int RunCommandLine(const std::vector<std::wstring>& wideArgs) {
    // Options are ASCII; files keep their wide names.
    std::vector<std::string> argv;
    for (const std::wstring& arg : wideArgs) argv.push_back(qvl::ToUtf8(arg));
    const int argc = static_cast<int>(argv.size());

    std::optional<std::vector<std::uint32_t>> sizes;
    std::optional<std::int32_t> mode;
    std::optional<std::int32_t> format;
    std::optional<std::int32_t> fit;
    std::optional<std::int32_t> orientation;
    std::optional<std::int32_t> colour;
    std::optional<std::uint32_t> jobs;
    std::optional<std::wstring> combine;
    std::optional<std::wstring> outputDir;
    bool quiet = false;
    // Every name, in order; the batch reads them back as it goes.
    auto names = std::make_shared<qvl::cli::NameSpool>();
    bool tooMany = false;
    qvl::FileList unmatched;  // wildcard patterns that name no file
    bool optionsDone = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option's value: "--name VALUE" (i moves on to it) or
        // "--name=VALUE"; nothing when `arg` is not that option.
        struct Value {
            bool missing = false;
            std::string_view text;  // as UTF-8
            std::wstring wide;
        };
        const auto valueOf = [&](std::string_view name) -> std::optional<Value> {
            std::size_t offset = 0;
            if (arg == name) {
                if (++i >= argc) return Value{true, {}, {}};
            } else if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
                offset = name.size() + 1;  // option names are ASCII: the same offset in both forms
            } else {
                return std::nullopt;
            }
            return Value{false, std::string_view(argv[i]).substr(offset), wideArgs[i].substr(offset)};
        };
        std::optional<Value> v;
        if (optionsDone || arg.size() <= 1 || arg[0] != '-') {
            qvl::FileList expanded;
            if (!qvl::cli::ExpandFileArgument(wideArgs[i], expanded)) unmatched.push_back(wideArgs[i]);
            for (const std::wstring& name : expanded) {
                const auto added = names->add(name);
                if (added == qvl::cli::NameSpool::Added::unwritable) return CannotKeepNames();
                tooMany = tooMany || added == qvl::cli::NameSpool::Added::tooMany;
            }
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
            std::fputs(kHelp, stdout);
            std::fputs(ChoiceHelp(qvl::kScaleModes, "mode").c_str(), stdout);
            std::fputs(kHelpOptionsEnd, stdout);
            std::fputs(ChoiceHelp(qvl::kEntryFormats, "format").c_str(), stdout);
            std::fputs(kHelpFit, stdout);
            std::fputs(ChoiceHelp(qvl::kFits, "fit").c_str(), stdout);
            std::fputs(kHelpOrientation, stdout);
            std::fputs(ChoiceHelp(qvl::kSourceOrientations, "orientation").c_str(), stdout);
            std::fputs(kHelpColour, stdout);
            std::fputs(ChoiceHelp(qvl::kSourceColours, "colour").c_str(), stdout);
            std::fputs(kHelpEnd, stdout);
            std::fputs(qvl::cli::kCombineHelp, stdout);
            return Written(0);
        } else if (arg == "--version") {
            std::puts("quorvel-cli 1.0.1");
            return Written(0);
        } else if ((v = valueOf("--sizes"))) {
            if (v->missing) return UsageError("--sizes needs a list of sizes");
            sizes = ParseSizes(v->text);
            if (!sizes) return UsageError("bad --sizes \"" + Shown(v->text) + "\": give sizes from 1 to 256, comma-separated");
        } else if ((v = valueOf("--format"))) {
            if (v->missing) return UsageError("--format needs a format");
            format = ParseChoice(qvl::kEntryFormats, v->text);
            if (!format) return UsageError("bad --format \"" + Shown(v->text) + "\": give " + ChoiceList(qvl::kEntryFormats));
        } else if ((v = valueOf("--fit"))) {
            if (v->missing) return UsageError("--fit needs a fit");
            fit = ParseChoice(qvl::kFits, v->text);
            if (!fit) return UsageError("bad --fit \"" + Shown(v->text) + "\": give " + ChoiceList(qvl::kFits));
        } else if ((v = valueOf("--orientation"))) {
            if (v->missing) return UsageError("--orientation needs auto or ignore");
            orientation = ParseChoice(qvl::kSourceOrientations, v->text);
            if (!orientation)
                return UsageError("bad --orientation \"" + Shown(v->text) + "\": give " + ChoiceList(qvl::kSourceOrientations));
        } else if ((v = valueOf("--colour")) || (v = valueOf("--color"))) {
            if (v->missing) return UsageError("--colour needs auto or ignore");
            colour = ParseChoice(qvl::kSourceColours, v->text);
            if (!colour) return UsageError("bad --colour \"" + Shown(v->text) + "\": give " + ChoiceList(qvl::kSourceColours));
        } else if ((v = valueOf("--mode"))) {
            if (v->missing) return UsageError("--mode needs a mode");
            mode = ParseChoice(qvl::kScaleModes, v->text);
            if (!mode) return UsageError("bad --mode \"" + Shown(v->text) + "\": give " + ChoiceList(qvl::kScaleModes));
        } else if ((v = valueOf("--jobs"))) {
            if (v->missing) return UsageError("--jobs needs a number");
            jobs = ParseJobs(v->text);
            if (!jobs) return UsageError("bad --jobs \"" + Shown(v->text) + "\": give a number from 1 to 1024 or all");
        } else if ((v = valueOf("--combine"))) {
            if (v->missing) return UsageError("--combine needs the icon's name");
            combine = v->wide;
            const std::string problem = qvl::cli::CombineOutputProblem(*combine);
            if (!problem.empty()) return UsageError(problem);
        } else if ((v = valueOf("--files-from"))) {
            if (v->missing || v->wide.empty()) return UsageError("--files-from needs a file (or - for stdin)");
            using qvl::cli::ListEnd;
            const ListEnd end = qvl::cli::ReadFileList(v->wide, *names);
            if (end.kind == ListEnd::unreadable)
                return UsageError("cannot read the file list \"" + Shown(v->text) + "\" (" + std::strerror(end.error) + ")");
            if (end.kind == ListEnd::unwritable) {
                errno = end.error;
                return CannotKeepNames();
            }
            if (end.kind == ListEnd::tooMany) tooMany = true;
            if (end.kind == ListEnd::longLine) {
                // As a refused name, which it cannot be shown as.
                std::fprintf(stderr, "quorvel-cli: refused line %zu of %s: longer than a path can be (%s)\n", end.line,
                             v->text == "-" ? "stdin" : Shown(v->text).c_str(), qvl::cli::kLongestName.text);
                std::fputs("quorvel-cli: nothing converted\n", stderr);
                return 2;
            }
        } else if ((v = valueOf("--output-dir"))) {
            if (v->missing) return UsageError("--output-dir needs a folder");
            outputDir = v->wide;
            if (!qvl::cli::IsFolder(*outputDir))
                return UsageError("bad --output-dir \"" + Shown(v->text) + "\": no such folder");
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            return UsageError("unknown option " + Shown(arg));
        }
    }
    if (!unmatched.empty()) {
        // As for a refused name: a list with a hole in it converts nothing.
        for (const auto& pattern : unmatched) {
            std::fputs("quorvel-cli: no file matches ", stderr);
            Print(stderr, qvl::EscapeControls(pattern) + L"\n");
        }
        std::fputs("quorvel-cli: nothing converted\n", stderr);
        return 2;
    }
    if (tooMany) {
        std::fprintf(stderr, "quorvel-cli: more than %zu files given: give at most that many at once\n",
                     qvl::cli::NameSpool::kMostNames);
        std::fputs("quorvel-cli: nothing converted\n", stderr);
        return 2;
    }
    if (names->size() == 0) return UsageError("no files given");
    if (combine && outputDir) return UsageError("--output-dir does not go with --combine: name the icon itself");

    if (names->refused() > 0) {
        names->rewind();
        for (std::size_t k = 0; k < names->size(); ++k) {
            const std::wstring path = names->next();
            if (qvl::IsAcceptedFile(path)) continue;
            std::fputs("quorvel-cli: refused ", stderr);
            Print(stderr, qvl::EscapeControls(path));
            std::fprintf(stderr, ": %s\n", RefusalReason(path).c_str());
        }
        std::fputs("quorvel-cli: nothing converted\n", stderr);
        return 2;
    }

    qvl::ConversionSettings settings;
    // With both given, the file has nothing to add: it is not even opened.
    if (!sizes || !mode) ReportSettingsFile(settings.load());
    if (mode) settings.interpolationMode = *mode;
    if (format) settings.entryFormat = *format;
    if (fit) settings.fit = *fit;
    if (orientation) settings.orientation = *orientation;
    if (colour) settings.colour = *colour;
    qvl::ImagingFactory factory;
    const qvl::HRESULT created = qvl::CreateImagingFactory(factory);
    if (qvl::Failed(created)) {
        std::fprintf(stderr, "quorvel-cli: the imaging layer could not start (HRESULT %X)\n",
                     static_cast<unsigned>(created));
        return 1;
    }
    qvl::IconSaveDialog batch;
    qvl::IconSaveDialog::Impl& impl = batch.impl();
    // A combined icon's sources are all in hand at once anyway; a batch
    // reads its names as it goes.
    qvl::FileList files;
    names->rewind();
    if (combine)
        for (std::size_t k = 0; k < names->size(); ++k) files.push_back(names->next());
    impl.prepare(factory, std::move(files), settings);
    if (!combine) impl.fileStream = names;
    if (sizes) impl.explicitSizes = *sizes;
    if (jobs) impl.jobs = *jobs;
    if (combine) impl.combineOutput = *combine;
    if (outputDir) impl.iconFolder = *outputDir;

    ConsoleView view(impl, quiet);
    qvl::cli::InstallInterruptHandler(&impl.cancelRequested, combine ? 1u : static_cast<std::uint32_t>(names->size()));
    // Quiet: a signal's summary has no place on stdout either.
    if (quiet) qvl::cli::NoteSummaryPrinted();
    impl.attachView(view);
    const int result = impl.run();
    view.finish();
    // The batch stopped early because a name could not be read back.
    if (!names->failure().empty()) std::fprintf(stderr, "quorvel-cli: stopped: %s\n", names->failure().c_str());
    qvl::cli::ReportSameSizeSources(impl.files, impl.combineSameSize);
    // The one failure of a whole batch, which --quiet would leave unsaid.
    if (quiet && impl.iconSizes().empty()) std::fputs("quorvel-cli: icon size not selected.\n", stderr);
    if (view.writeError() != 0) {
        std::fprintf(stderr, "quorvel-cli: cannot write the log to stdout (%s); stopped with %u of %u files converted\n",
                     std::strerror(view.writeError()), static_cast<unsigned>(impl.successCount),
                     static_cast<unsigned>(impl.requestCount));
        return 1;
    }

    const bool allConverted = result == 0 && impl.requestCount > 0 && !impl.cancelRequested &&
                              impl.successCount == impl.requestCount;
    return allConverted ? 0 : 1;
}

// Whatever goes wrong, the program ends with a word and a status of its own,
// never the runtime's abort: a list of more names than memory holds
// (`yes x.png | quorvel-cli --files-from -`) ends here.
int qvl::cli::Run(const std::vector<std::wstring>& wideArgs) {
    try {
        return RunCommandLine(wideArgs);
    } catch (const std::bad_alloc&) {
        std::fputs("quorvel-cli: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-cli: stopped: %s\n", e.what());
    }
    return 1;
}
