#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/big_bmp.h"
#include "tests/support/control_names.h"
#include "tests/support/hostile_profiles.h"
#include "tests/support/icon_reader.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Where the child's stdout and stderr go.
enum class Stdout { Pipe, DevFull, Closed };
enum class Stderr { Pipe, Terminal };

// The command line as a child process, its output read through pipes (or,
// for stderr, a pseudo-terminal in raw mode).
class Child {
public:
    explicit Child(const std::vector<std::string>& args, Stdout to = Stdout::Pipe, Stderr errTo = Stderr::Pipe,
                   const char* stdinFrom = nullptr) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdinFrom != nullptr) posix_spawn_file_actions_addopen(&actions, 0, stdinFrom, O_RDONLY, 0);
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        if (to == Stdout::Pipe) {
            EXPECT_EQ(::pipe(out), 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_addclose(&actions, out[0]);
        } else if (to == Stdout::DevFull) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_addclose(&actions, 1);
        }
        if (errTo == Stderr::Pipe) {
            EXPECT_EQ(::pipe(err), 0);
        } else {
            err[0] = ::posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(err[0], 0);
            EXPECT_EQ(::grantpt(err[0]), 0);
            EXPECT_EQ(::unlockpt(err[0]), 0);
            err[1] = ::open(::ptsname(err[0]), O_RDWR | O_NOCTTY);
            EXPECT_GE(err[1], 0);
            termios raw{};
            ::tcgetattr(err[1], &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(err[1], TCSANOW, &raw);
        }
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> all{QVL_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, QVL_CLI, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (out[1] >= 0) ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }

    // Reads stdout until it holds `text` (or ends).
    void waitForOutput(const std::string& text) {
        while (stdout_.find(text) == std::string::npos && readSome(out_, stdout_)) {
        }
    }
    // Reads stderr until it holds `text` (or ends).
    void waitForError(const std::string& text) {
        while (stderr_.find(text) == std::string::npos && readSome(err_, stderr_)) {
        }
    }
    // Reads everything and waits for the exit; the exit status, or 128 + signal.
    int finish() {
        while (readSome(out_, stdout_)) {
        }
        while (readSome(err_, stderr_)) {
        }
        if (!ended_) ::waitpid(pid_, &status_, 0);
        ended_ = true;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    // As finish(), but a child still running after `limit` is killed and
    // `hung` is set: a test that would hang fails instead.
    int finishWithin(std::chrono::seconds limit, bool& hung) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        hung = false;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                hung = true;
                ::kill(pid_, SIGKILL);
                break;
            }
            if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
            if (fds[0].revents != 0 && !readSome(out_, stdout_)) fds[0].fd = -1;
            if (fds[1].revents != 0 && !readSome(err_, stderr_)) fds[1].fd = -1;
        }
        return finish();
    }
    void interrupt() { ::kill(pid_, SIGINT); }
    // The reader of stdout goes away, as `| head` does.
    void closeOutput() {
        ::close(out_);
        out_ = -1;
    }
    void signal(int number) { ::kill(pid_, number); }

    // Stops the child where it is; false when it has ended instead.
    bool stop() {
        ::kill(pid_, SIGSTOP);
        int status = 0;
        ::waitpid(pid_, &status, WUNTRACED);
        if (WIFSTOPPED(status)) return true;
        ended_ = true;
        status_ = status;
        return false;
    }
    void resume() { ::kill(pid_, SIGCONT); }
    // Waits until the child is blocked reading its stdin; false when it is
    // not within 30 s (or the system does not say).
    bool waitForStdinRead() const {
        const std::string reading = std::to_string(SYS_read) + " 0x0 ";
        for (int tries = 0; tries < 3000; ++tries) {
            std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
            std::string line;
            if (std::getline(in, line) && line.starts_with(reading)) return true;
            ::usleep(10000);
        }
        return false;
    }
    // Whether the child has a file open in `dir` that has no name there yet
    // (made with O_TMPFILE: the kernel shows it as "#inode (deleted)").
    bool holdsUnnamedFileIn(const fs::path& dir) const {
        std::error_code error;
        const std::string prefix = fs::canonical(dir, error).string() + "/#";
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (!error && target.starts_with(prefix) && target.ends_with(" (deleted)")) return true;
        }
        return false;
    }
    bool ended() {
        siginfo_t info{};
        return ended_ || (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_);
    }

    std::string stdout_, stderr_;

private:
    static bool readSome(int fd, std::string& into) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

std::vector<std::string> TemporaryFiles(const fs::path& dir);

class Cli : public qvl::test::ScratchDir {
protected:
    void Image(const std::string& name) { fs::copy_file(std::string(QVL_TEST_DATA) + "/icon/wide.png", dir_ / name); }

    // f0.bmp ... links to one big BMP: a batch long enough to interrupt.
    std::vector<std::string> ManyBigFiles(int count, std::uint32_t side = 2500) {
        BigBmp("big.bmp", side);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back("f" + std::to_string(i) + ".bmp");
            fs::create_symlink("big.bmp", dir_ / names.back());
        }
        return names;
    }

    // The folder holds the sources and whole icons: no temporary file, no partial icon.
    void ExpectOnlySourcesAndWholeIcons(std::vector<std::string> sources) {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".ico") {
                EXPECT_TRUE(qvl::test::ParseIcon(ReadFile(name)).ok) << name;
            } else {
                EXPECT_NE(std::find(sources.begin(), sources.end(), name), sources.end()) << name;
            }
        }
    }

    // An uncompressed 24-bit BMP, big enough that each conversion takes a while.
    static void BigBmp(const std::string& name, std::uint32_t side) { qvl::test::WriteGreyBmp(name, side); }
};

TEST_F(Cli, ConvertsAndPrintsTheLogThenTheSummary) {
    Image("a.png");
    Image("b.PNG");
    Child cli({"--mode", "Fant", "--sizes", "48,16", "a.png", "b.PNG"});
    EXPECT_EQ(cli.finish(), 0);
    EXPECT_EQ(cli.stdout_,
              "convert start\n"
              "icon size... x16 x48\n"
              "bitmap interpolation algorithm is fant\n"
              "succeeded a.png\n"
              "succeeded b.PNG\n"
              "completed.\n"
              "convert finished.\nrequests  : 2\nsucceeded : 2\nfailed    : 0\n");
    EXPECT_EQ(cli.stderr_, "") << "stderr is not a terminal here";
    const auto icon = qvl::test::ParseIcon(ReadFile("b.ico"));
    ASSERT_EQ(icon.entries.size(), 2u);
    EXPECT_EQ(icon.entries[1].pngWidth, 48u);
}

// A format or fit other than the default says so after the interpolation
// line, one line each; --sizes windows is the shell's whole set.
TEST_F(Cli, FormatFitAndTheWindowsSizesInTheLogAndTheIcon) {
    struct Case {
        std::vector<std::string> options;
        const char* logLines;  // after "convert start\n"
        std::vector<unsigned> sizes;
        unsigned pngEntries;  // of them
    };
    const char* interpolation = "bitmap interpolation algorithm is bicubic\n";
    for (const Case& c : {
             Case{{"--format", "bmp", "--sizes", "16,256"},
                  "icon size... x16 x256\n%sicon format is bmp\n", {16, 256}, 1},
             Case{{"--fit=PAD", "--sizes=32"}, "icon size... x32\n%sicon fit is keep aspect ratio\n", {32}, 1},
             Case{{"--format=1", "--fit", "keep aspect ratio", "--sizes", "24"},
                  "icon size... x24\n%sicon format is bmp\nicon fit is keep aspect ratio\n", {24}, 0},
             Case{{"--format", "png", "--fit", "stretch", "--sizes", "Windows"},
                  "icon size... x16 x20 x24 x32 x40 x48 x64 x96 x256\n%s", {16, 20, 24, 32, 40, 48, 64, 96, 256}, 9},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        Image("a.png");
        std::vector<std::string> args = c.options;
        args.push_back("a.png");
        Child cli(args);
        EXPECT_EQ(cli.finish(), 0) << cli.stderr_;
        std::string log = c.logLines;
        log.replace(log.find("%s"), 2, interpolation);
        EXPECT_EQ(cli.stdout_, "convert start\n" + log +
                                   "succeeded a.png\ncompleted.\nconvert finished.\nrequests  : 1\nsucceeded : 1\n"
                                   "failed    : 0\n");
        const auto icon = qvl::test::ParseIcon(ReadFile("a.ico"));
        ASSERT_EQ(icon.entries.size(), c.sizes.size());
        unsigned png = 0;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(icon.entries[i].width, c.sizes[i] % 256);
            png += icon.entries[i].isPng;
        }
        EXPECT_EQ(png, c.pngEntries);
        fs::remove(dir_ / "a.png");
        fs::remove(dir_ / "a.ico");
    }
}

TEST_F(Cli, DefaultsComeFromSettingsIniWhichIsNeverWritten) {
    Image("a.png");
    const std::string settings = "[IconSizeFlags]\n0=0\n1=1\n2=0\n[Interpolation]\nMode=0\n";
    WriteFile("settings.ini", settings);
    Child cli({"a.png"});
    EXPECT_EQ(cli.finish(), 0);
    EXPECT_NE(cli.stdout_.find("icon size... x24\nbitmap interpolation algorithm is nearest neighbor\n"),
              std::string::npos);
    EXPECT_EQ(ReadFile("settings.ini"), settings);
}

// The window's entry format and fit reach the command line with its other
// settings; an option given on the command line wins over the file.
TEST_F(Cli, EntryFormatAndFitComeFromSettingsIniUnlessGiven) {
    Image("a.png");
    WriteFile("settings.ini", "[IconSizeFlags]\n0=1\n1=0\n2=0\n[EntryFormat]\nMode=1\n[Fit]\nMode=1\n");
    struct Case {
        std::vector<std::string> args;
        bool png;
        const char* logged;
    };
    for (const Case& c : {Case{{"a.png"}, false, "icon format is bmp\nicon fit is keep aspect ratio\n"},
                          Case{{"--format", "png", "a.png"}, true, "icon fit is keep aspect ratio\nsucceeded"},
                          Case{{"--fit", "stretch", "a.png"}, false, "icon format is bmp\nsucceeded"}}) {
        SCOPED_TRACE(c.args.front());
        Child cli(c.args);
        EXPECT_EQ(cli.finish(), 0);
        EXPECT_NE(cli.stdout_.find(c.logged), std::string::npos) << cli.stdout_;
        const auto icon = qvl::test::ParseIcon(ReadFile("a.ico"));
        ASSERT_TRUE(icon.ok);
        ASSERT_EQ(icon.entries.size(), 1u);
        EXPECT_EQ(icon.entries[0].isPng, c.png);
    }
}

// A photo's orientation tag is applied unless --orientation or settings.ini
// says otherwise; a choice left at its default logs nothing.
TEST_F(Cli, OrientationAndColourOptionsAndKeys) {
    for (const char* tag : {"o1", "o6"})
        fs::copy_file(std::string(QVL_TEST_DATA) + "/orientation/" + tag + ".tif", dir_ / (std::string(tag) + ".tif"));
    {
        Child upright({"--sizes", "16", "--fit", "pad", "o1.tif"});
        ASSERT_EQ(upright.finish(), 0);
    }
    const std::string uprightIcon = ReadFile("o1.ico");
    struct Case {
        std::vector<std::string> args;
        const char* settings;  // nullptr: no settings.ini
        bool upright;
        const char* logged;    // after the fit line
    };
    for (const Case& c : {
             Case{{}, nullptr, true, "succeeded"},
             Case{{"--orientation", "ignore"}, nullptr, false, "orientation tags are ignored\nsucceeded"},
             Case{{"--colour=ignore"}, nullptr, true, "colour profiles are ignored\nsucceeded"},
             Case{{"--color", "1", "--orientation=IGNORE"}, nullptr, false,
                  "orientation tags are ignored\ncolour profiles are ignored\nsucceeded"},
             Case{{}, "[IconSizeFlags]\n0=1\n[Source]\nOrientation=1\n", false, "orientation tags are ignored\nsucceeded"},
             Case{{"--orientation", "auto"}, "[IconSizeFlags]\n0=1\n[Source]\nOrientation=1\n", true, "succeeded"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        if (c.settings != nullptr) WriteFile("settings.ini", c.settings);
        std::vector<std::string> args = c.args;
        if (c.settings == nullptr) args.insert(args.end(), {"--sizes", "16"});
        args.insert(args.end(), {"--fit", "pad", "o6.tif"});
        Child cli(args);
        EXPECT_EQ(cli.finish(), 0) << cli.stderr_;
        EXPECT_NE(cli.stdout_.find(std::string("icon fit is keep aspect ratio\n") + c.logged), std::string::npos)
            << cli.stdout_;
        EXPECT_EQ(ReadFile("o6.ico") == uprightIcon, c.upright);
        fs::remove(dir_ / "settings.ini");
    }
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--orientation", "rotate", "o6.tif"},
                                                std::vector<std::string>{"--colour", "o6.tif"}}) {
        Child cli(bad);
        EXPECT_EQ(cli.finish(), 2);
    }
}

TEST_F(Cli, NoSizeSelectedIsAFailure) {
    Image("a.png");
    WriteFile("settings.ini", "[Interpolation]\nMode=2\n");
    Child cli({"a.png"});
    EXPECT_EQ(cli.finish(), 1);
    EXPECT_EQ(cli.stdout_, "icon size not selected.\n");
}

TEST_F(Cli, AFailedFileGivesExitOneAndItsMessage) {
    Image("a.png");
    WriteFile("b.jpg", "not a jpeg");
    Child cli({"a.png", "b.jpg"});
    EXPECT_EQ(cli.finish(), 1);
    EXPECT_NE(cli.stdout_.find("succeeded a.png\nfailed HRESULT(88982F50) qvl::LoadBitmapFromFile helper("),
              std::string::npos)
        << cli.stdout_;
    EXPECT_NE(cli.stdout_.find("succeeded : 1\nfailed    : 1\n"), std::string::npos);
}

// The name only lets a file in; its bytes choose the decoder.
TEST_F(Cli, ContentNotTheExtensionChoosesTheDecoder) {
    const std::string data = QVL_TEST_DATA;
    fs::copy_file(data + "/icon/wide.png", dir_ / "png.webp");
    fs::copy_file(data + "/webp/lossy-alpha.webp", dir_ / "webp.png");
    fs::copy_file(data + "/jpeg/baseline.jpg", dir_ / "photo.JFIF");
    WriteFile("text.webp", "RIFF, but not a WebP");
    Child cli({"png.webp", "webp.png", "photo.JFIF", "text.webp"});
    EXPECT_EQ(cli.finish(), 1);
    EXPECT_NE(cli.stdout_.find("succeeded png.webp\nsucceeded webp.png\nsucceeded photo.JFIF\n"
                               "failed HRESULT(88982F50) qvl::LoadBitmapFromFile helper("),
              std::string::npos)
        << cli.stdout_;
    EXPECT_TRUE(fs::exists(dir_ / "png.ico") && fs::exists(dir_ / "webp.ico") && fs::exists(dir_ / "photo.ico"));
}

TEST_F(Cli, RefusedPathsConvertNothing) {
    Image("a.png");
    WriteFile("notes.txt", "text");
    Child cli({"a.png", "notes.txt", "README"});
    EXPECT_EQ(cli.finish(), 2);
    EXPECT_EQ(cli.stdout_, "");
    EXPECT_NE(cli.stderr_.find("refused notes.txt"), std::string::npos);
    EXPECT_NE(cli.stderr_.find("refused README: it has no extension"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "a.ico"));
}

// The modes' part of --help and the answer to a bad --mode, as they have
// always read: both are made from the table of modes.
TEST_F(Cli, ModesInTheHelpAndInTheAnswerToABadMode) {
    Child help({"--help"});
    EXPECT_EQ(help.finish(), 0);
    EXPECT_NE(help.stdout_.find(
                  "  --mode MODE   how images are scaled, by name or number:\n"
                  "                0 nearest neighbor  the source pixel under each target pixel's centre\n"
                  "                1 bilinear          triangle filter, widened when shrinking (area-aware)\n"
                  "                2 bicubic           Catmull-Rom cubic, widened when shrinking\n"
                  "                3 fant              exact area average when shrinking, triangle when enlarging\n"
                  "                (\"nearest\" also names mode 0; names ignore case)\n"
                  "  --help        shows this text\n"),
              std::string::npos)
        << help.stdout_;

    Child bad({"--mode=Lanczos", "a.png"});
    EXPECT_EQ(bad.finish(), 2);
    EXPECT_EQ(bad.stderr_.substr(0, bad.stderr_.find('\n') + 1),
              "quorvel-cli: bad --mode \"Lanczos\": give nearest neighbor, bilinear, bicubic, fant or 0-3\n");
}

struct UsageCase {
    std::vector<std::string> args;
    int exit;
    const char* stdoutHas;
    const char* stderrHas;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class CliUsage : public Cli, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, ExitStatusAndMessage) {
    Child cli(GetParam().args);
    EXPECT_EQ(cli.finish(), GetParam().exit);
    EXPECT_NE(cli.stdout_.find(GetParam().stdoutHas), std::string::npos) << cli.stdout_;
    EXPECT_NE(cli.stderr_.find(GetParam().stderrHas), std::string::npos) << cli.stderr_;
    EXPECT_EQ(cli.stderr_.find_first_of("\x1B\x07"), std::string::npos) << cli.stderr_;
}

INSTANTIATE_TEST_SUITE_P(
    Options, CliUsage,
    ::testing::Values(UsageCase{{"--help"}, 0, "fant              exact area average", ""},
                      UsageCase{{"--version"}, 0, "quorvel-cli 1.0.1", ""},
                      UsageCase{{}, 2, "", "no files given"},
                      UsageCase{{"--sizes", "0", "a.png"}, 2, "", "bad --sizes \"0\""},
                      UsageCase{{"--sizes", "16,,24", "a.png"}, 2, "", "bad --sizes"},
                      UsageCase{{"--sizes=257", "a.png"}, 2, "", "bad --sizes"},
                      UsageCase{{"--mode", "lanczos", "a.png"}, 2, "", "bad --mode \"lanczos\""},
                      UsageCase{{"--mode"}, 2, "", "--mode needs a mode"},
                      UsageCase{{"--help"}, 0, "                1 bmp  32-bit BMP entries below 256 px, PNG at 256\n", ""},
                      UsageCase{{"--help"}, 0, "(\"pad\" also names fit 1; names ignore case)\n  --orientation HOW", ""},
                      UsageCase{{"--format", "ico", "a.png"}, 2, "", "bad --format \"ico\": give png, bmp or 0-1\n"},
                      UsageCase{{"--fit=crop", "a.png"}, 2, "", "bad --fit \"crop\": give stretch, keep aspect ratio or 0-1\n"},
                      UsageCase{{"--format"}, 2, "", "--format needs a format"},
                      UsageCase{{"--fit"}, 2, "", "--fit needs a fit"},
                      UsageCase{{"--sizes", "window", "a.png"}, 2, "", "bad --sizes \"window\""},
                      UsageCase{{"--frobnicate", "a.png"}, 2, "", "unknown option --frobnicate"},
                      UsageCase{{"--help"}, 0, "  --jobs N      converts up to N files at once", ""},
                      UsageCase{{"--jobs", "0", "a.png"}, 2, "", "bad --jobs \"0\": give a number from 1 to 1024"},
                      UsageCase{{"--jobs=1025", "a.png"}, 2, "", "bad --jobs \"1025\""},
                      UsageCase{{"--jobs=-2", "a.png"}, 2, "", "bad --jobs \"-2\""},
                      UsageCase{{"--jobs", "a.png"}, 2, "", "bad --jobs \"a.png\""},
                      UsageCase{{"--jobs"}, 2, "", "--jobs needs a number"},
                      UsageCase{{"--help"}, 0, "  --jobs N      converts up to N files at once (default and \"all\": one per\n", ""},
                      UsageCase{{"--help"}, 0, "  --files-from LIST", ""},
                      UsageCase{{"--help"}, 0, "  --output-dir DIR", ""},
                      UsageCase{{"--help"}, 0, "  --quiet ", ""},
                      UsageCase{{"--files-from"}, 2, "", "--files-from needs a file (or - for stdin)\n"},
                      UsageCase{{"--files-from="}, 2, "", "--files-from needs a file"},
                      UsageCase{{"--files-from", "missing.txt"}, 2, "",
                                "cannot read the file list \"missing.txt\" (No such file or directory)\n"},
                      UsageCase{{"--files-from", "."}, 2, "", "cannot read the file list \".\" (Is a directory)\n"},
                      UsageCase{{"--output-dir"}, 2, "", "--output-dir needs a folder\n"},
                      UsageCase{{"--output-dir", "nowhere", "a.png"}, 2, "", "bad --output-dir \"nowhere\": no such folder\n"},
                      UsageCase{{"--output-dir=/dev/null", "a.png"}, 2, "", "bad --output-dir \"/dev/null\": no such folder\n"},
                      // Echoed words and refused names keep off the terminal's controls.
                      UsageCase{{"--\x1B]0;pwned\x07"}, 2, "", "unknown option --\\x1B]0;pwned\\x07\n"},
                      UsageCase{{"--sizes", "16\n24", "a.png"}, 2, "", "bad --sizes \"16\\n24\""},
                      UsageCase{{"a.png", "\x1B]0;pwned\x07.txt"}, 2, "", "refused \\x1B]0;pwned\\x07.txt: its extension"},
                      UsageCase{{"a.png", "no\nextension"}, 2, "", "refused no\\nextension: it has no extension"},
                      UsageCase{{"--help"}, 0, "cancelled, 2 bad usage or a refused file.\n\nOne icon from several images:\n"
                                               "  --combine OUT writes the one icon OUT", ""},
                      UsageCase{{"--combine"}, 2, "", "--combine needs the icon's name\n"},
                      UsageCase{{"--combine", "a.png", "b.png"}, 2, "", "--combine needs the icon's name, ending in .ico"},
                      UsageCase{{"--combine=", "b.png"}, 2, "", "--combine needs the icon's name, ending in .ico"},
                      UsageCase{{"--combine", "out.ico"}, 2, "", "no files given"}));

// One icon from several images: the log of one request, with the header a
// batch writes; the entries are the sources' own sizes unless --sizes says.
TEST_F(Cli, CombineWritesOneIconAndLogsOneRequest) {
    BigBmp("s16.bmp", 16);
    BigBmp("s300.bmp", 300);
    Image("wide.png");  // 40 x 30
    // The mode still comes from settings.ini; its sizes have no say, even
    // when it selects none.
    WriteFile("settings.ini", "[IconSizeFlags]\n0=0\n1=0\n2=0\n[Interpolation]\nMode=0\n");
    struct Case {
        std::vector<std::string> options;
        const char* header;  // after "icon size..."
        std::vector<unsigned> sizes;
    };
    for (const Case& c : {
             Case{{}, " x16 x40 x256\nbitmap interpolation algorithm is nearest neighbor\n", {16, 40, 256}},
             Case{{"--mode", "fant", "--format", "bmp", "--fit", "pad"},
                  " x16 x40 x256\nbitmap interpolation algorithm is fant\nicon format is bmp\n"
                  "icon fit is keep aspect ratio\n",
                  {16, 40, 256}},
             Case{{"--sizes", "128,24"}, " x24 x128\nbitmap interpolation algorithm is nearest neighbor\n", {24, 128}},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = c.options;
        for (const char* arg : {"--combine", "Out.ICO", "s300.bmp", "wide.png", "s16.bmp"}) args.push_back(arg);
        Child cli(args);
        EXPECT_EQ(cli.finish(), 0) << cli.stderr_;
        EXPECT_EQ(cli.stdout_, std::string("convert start\nicon size...") + c.header +
                                   "succeeded Out.ICO\ncompleted.\nconvert finished.\nrequests  : 1\nsucceeded : 1\n"
                                   "failed    : 0\n");
        EXPECT_EQ(cli.stderr_, "");
        const auto icon = qvl::test::ParseIcon(ReadFile("Out.ICO"));
        ASSERT_EQ(icon.entries.size(), c.sizes.size());
        for (std::size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(icon.entries[i].width, c.sizes[i] % 256);
        fs::remove(dir_ / "Out.ICO");
    }
    for (const char* source : {"s16", "s300", "wide"}) EXPECT_FALSE(fs::exists(dir_ / (std::string(source) + ".ico")));
}

TEST_F(Cli, CombineSaysWhichOfTwoSourcesOfOneSizeIsLeftOut) {
    BigBmp("first.bmp", 32);
    BigBmp("second.bmp", 32);
    Image("wide.png");
    Child cli({"--combine", "out.ico", "first.bmp", "wide.png", "second.bmp"});
    EXPECT_EQ(cli.finish(), 0);
    EXPECT_EQ(cli.stderr_, "quorvel-cli: first.bmp is not used: second.bmp, later on the command line, is also 32 px\n");
    EXPECT_NE(cli.stdout_.find("icon size... x32 x40\n"), std::string::npos) << cli.stdout_;
}

// A source that fails, or one the drop filter refuses, fails the icon: the
// older icon stays byte for byte, no temporary file is left, and the exit
// status is a batch's with that one failure.
TEST_F(Cli, CombineWithAFailingSourceKeepsTheOlderIcon) {
    BigBmp("good.bmp", 16);
    WriteFile("broken.png", "not a png");
    WriteFile("notes.txt", "text");
    struct Case {
        std::vector<std::string> sources;
        int exit;
        std::string stdoutHas, stderrHas;
    };
    for (const Case& c : {
             Case{{"good.bmp", "broken.png"}, 1,
                  "icon size...\nbitmap interpolation algorithm is bicubic\n"
                  "failed HRESULT(88982F50) qvl::LoadBitmapFromFile helper(",
                  "quorvel-cli: broken.png: not an image this program can read (88982F50)\n"},
             Case{{"good.bmp", "missing.png"}, 1, "failed HRESULT(80070002) qvl::LoadBitmapFromFile helper(",
                  "quorvel-cli: missing.png: no such file (80070002)\n"},
             Case{{"good.bmp", "notes.txt"}, 2, "", "refused notes.txt: its extension"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.sources));
        WriteFile("out.ico", "the older icon");
        std::vector<std::string> args{"--combine", "out.ico"};
        args.insert(args.end(), c.sources.begin(), c.sources.end());
        Child cli(args);
        EXPECT_EQ(cli.finish(), c.exit);
        EXPECT_NE(cli.stdout_.find(c.stdoutHas), std::string::npos) << cli.stdout_;
        EXPECT_NE(cli.stderr_.find(c.stderrHas), std::string::npos) << cli.stderr_;
        if (c.exit == 1) {
            EXPECT_NE(cli.stdout_.find("requests  : 1\nsucceeded : 0\nfailed    : 1\n"), std::string::npos);
        }
        EXPECT_EQ(ReadFile("out.ico"), "the older icon");
        EXPECT_TRUE(TemporaryFiles(dir_).empty());
    }
}

// Every job count prints what one file after another prints, byte for byte,
// and writes the same icons: failures first, in the middle and last, and two
// sources of one icon, of which the later stands.
TEST_F(Cli, EveryJobCountGivesTheOneAtATimeLogAndIcons) {
    const std::vector<std::string> names = {"bad0.png", "a.png", "b.png", "cat.png", "bad1.png", "c.png",
                                            "cat.bmp", "d.png", "e.png", "bad2.png"};
    std::string expected = "convert start\nicon size... x16 x24 x32\nbitmap interpolation algorithm is bicubic\n";
    for (const std::string& name : names) {
        if (name.starts_with("bad")) {
            WriteFile(name, "not an image");
            expected += "failed HRESULT(88982F50) qvl::LoadBitmapFromFile helper(";
        } else if (name.ends_with(".bmp")) {
            BigBmp(name, 40);
            expected += "succeeded " + name + "\n";
        } else {
            Image(name);
            expected += "succeeded " + name + "\n";
        }
    }
    expected += "completed.\nconvert finished.\nrequests  : 10\nsucceeded : 7\nfailed    : 3\n";
    std::string first;
    std::map<std::string, std::string> icons;
    for (const char* jobs : {"", "1", "2", "8", "all"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        std::vector<std::string> args = names;
        if (*jobs) args.insert(args.begin(), {"--jobs", jobs});
        Child cli(args);
        EXPECT_EQ(cli.finish(), 1);
        // The failure lines carry the engine's own line number: the rest is fixed.
        std::string shape = cli.stdout_;
        for (std::size_t at = 0; (at = shape.find("helper(", at)) != std::string::npos;) {
            shape.erase(at + 7, shape.find(')', at) + 2 - (at + 7));
            at += 7;
        }
        EXPECT_EQ(shape, expected);
        // The failures again on stderr, in the log's order, in plain words.
        std::string reasons;
        for (const char* bad : {"bad0.png", "bad1.png", "bad2.png"})
            reasons += std::string("quorvel-cli: ") + bad + ": not an image this program can read (88982F50)\n";
        EXPECT_EQ(cli.stderr_, reasons);
        if (first.empty()) first = cli.stdout_;
        EXPECT_EQ(cli.stdout_, first);
        for (const char* icon : {"a.ico", "cat.ico", "e.ico"}) {
            const std::string bytes = ReadFile(icon);
            if (!icons.contains(icon)) icons[icon] = bytes;
            EXPECT_EQ(bytes, icons[icon]) << icon;
            fs::remove(dir_ / icon);
        }
    }
    // The BMP came later, so its icon is the one that stands.
    Child alone({"cat.bmp"});
    EXPECT_EQ(alone.finish(), 0);
    EXPECT_EQ(ReadFile("cat.ico"), icons["cat.ico"]);
}

// Two spellings of one icon's name: the later source's icon stands, whatever
// the job count. The earlier is a large BMP named cat.png (decoders go by
// content), so were the two to run together it would finish last.
TEST_F(Cli, TheLaterOfTwoSpellingsOfOneIconStands) {
    fs::create_directory(dir_ / "sub");
    fs::create_directory_symlink(".", dir_ / "here");
    BigBmp("cat.png", 2000);
    Image("cat.bmp");
    Image("ref.png");
    Child reference({"ref.png"});
    ASSERT_EQ(reference.finish(), 0);
    for (const std::string& later : {std::string("./cat.bmp"), std::string(".//cat.bmp"), (dir_ / "cat.bmp").string(),
                                     std::string("sub/../cat.bmp"), std::string("here/cat.bmp")}) {
        for (const char* jobs : {"2", "8"}) {
            SCOPED_TRACE(later + " --jobs " + jobs);
            Child cli({"--jobs", jobs, "cat.png", later});
            EXPECT_EQ(cli.finish(), 0) << cli.stderr_;
            EXPECT_EQ(ReadFile("cat.ico"), ReadFile("ref.ico"));
            fs::remove(dir_ / "cat.ico");
        }
    }
}

// The files converted: f0 ... f(n-1) succeeded in order, and exactly they
// have icons; the rest were never started.
std::size_t UnbrokenRun(const std::string& log, std::size_t count, const fs::path& dir) {
    std::size_t converted = 0;
    std::size_t at = 0;
    for (; converted < count; ++converted) {
        const auto next = log.find("succeeded f" + std::to_string(converted) + ".bmp\n", at);
        if (next == std::string::npos) break;
        at = next;
    }
    EXPECT_EQ(log.find("succeeded f" + std::to_string(converted + 1) + ".bmp"), std::string::npos) << log;
    for (std::size_t k = 0; k < count; ++k)
        EXPECT_EQ(fs::exists(dir / ("f" + std::to_string(k) + ".ico")), k < converted) << k;
    return converted;
}

// Ctrl-C lets the files in hand finish, whatever the job count: the log is
// an unbroken run from the first file, exactly its files have icons, and the
// summary's counts add up.
TEST_F(Cli, CtrlCFinishesTheFilesInHandAndCancelsTheRest) {
    const std::vector<std::string> names = ManyBigFiles(40);
    for (const char* jobs : {"", "1", "4", "all"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        std::vector<std::string> args = names;
        if (*jobs) args.insert(args.begin(), {"--jobs", jobs});
        Child cli(args);
        cli.waitForOutput("succeeded f0.bmp\n");
        cli.interrupt();
        EXPECT_EQ(cli.finish(), 1);
        const std::size_t converted = UnbrokenRun(cli.stdout_, names.size(), dir_);
        // With a thread for each core the batch may be over before the press
        // arrives on a loaded machine; a few jobs cannot get through it so fast.
        if (std::string_view(jobs) == "1" || std::string_view(jobs) == "4") {
            EXPECT_LT(converted, 40u);
        }
        EXPECT_TRUE(cli.stdout_.ends_with("canceled.\nconvert finished.\nrequests  : 40\nsucceeded : " +
                                          std::to_string(converted) + "\nfailed    : " + std::to_string(40 - converted) +
                                          "\n"))
            << cli.stdout_;
        for (const auto& name : names) fs::remove(dir_ / (name.substr(0, name.size() - 4) + ".ico"));
    }
}

TEST_F(Cli, SecondCtrlCStopsAtOnceWithoutAPartialIcon) {
    Child cli(ManyBigFiles(40));
    cli.waitForOutput("succeeded f0.bmp\n");
    cli.interrupt();
    cli.waitForError("canceling after the file in hand");  // the first is seen: the second is no repeat of it
    cli.interrupt();
    EXPECT_EQ(cli.finish(), 130);
    EXPECT_EQ(cli.stdout_.find("convert finished."), std::string::npos);
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().extension() != ".ico") continue;
        EXPECT_TRUE(qvl::test::ParseIcon(ReadFile(entry.path().string())).ok) << entry.path();
    }
}


// Every name of the table in one batch: the log on stdout, and the status
// line on a terminal's stderr, show them escaped, one line per file.
TEST_F(Cli, NamesAreShownWithControlCharactersEscaped) {
    std::vector<std::string> names;
    std::string log;
    for (const qvl::test::ShownName& row : qvl::test::kShownNames) {
        Image(row.name);
        names.push_back(row.name);
        log += std::string("succeeded ") + row.shown + "\n";
    }
    const std::string count = std::to_string(names.size());
    Child cli(names, Stdout::Pipe, Stderr::Terminal);
    EXPECT_EQ(cli.finish(), 0);
    EXPECT_EQ(cli.stdout_, "convert start\nicon size... x16 x24 x32\nbitmap interpolation algorithm is bicubic\n" + log +
                               "completed.\nconvert finished.\nrequests  : " + count + "\nsucceeded : " + count +
                               "\nfailed    : 0\n");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string status =
            "converting... (" + std::to_string(i + 1) + " / " + count + ") " + qvl::test::kShownNames[i].shown;
        EXPECT_NE(cli.stderr_.find(status), std::string::npos) << status;
    }
    // Apart from its own line clearing, the status line holds no control character.
    std::string rest = cli.stderr_;
    for (std::size_t at; (at = rest.find("\r\x1B[K")) != std::string::npos;) rest.erase(at, 4);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto byte = static_cast<unsigned char>(rest[i]);
        const bool c1 = byte == 0xC2 && i + 1 < rest.size() && static_cast<unsigned char>(rest[i + 1]) < 0xA0;
        EXPECT_FALSE(byte < 0x20 || byte == 0x7F || c1) << "control character at " << i << " of " << rest;
    }
}

// A log that cannot be written stops the batch: nothing goes on converting
// unseen. The first line fails here, before any file is in hand.
TEST_F(Cli, AnUnwritableStdoutConvertsNothingAndSaysSo) {
    for (const Stdout to : {Stdout::DevFull, Stdout::Closed}) {
        Image("a.png");
        Child cli({"a.png"}, to);
        EXPECT_EQ(cli.finish(), 1);
        EXPECT_TRUE(cli.stderr_.starts_with("quorvel-cli: cannot write the log to stdout (")) << cli.stderr_;
        EXPECT_NE(cli.stderr_.find("stopped with 0 of 1 files converted\n"), std::string::npos) << cli.stderr_;
        ExpectOnlySourcesAndWholeIcons({"a.png"});
        EXPECT_FALSE(fs::exists(dir_ / "a.ico"));
        fs::remove(dir_ / "a.png");
    }
}

// `quorvel-cli f*.bmp | head -5`: the reader goes away, the files in hand
// are finished, no other is started, and the exit is no SIGPIPE.
TEST_F(Cli, AReaderThatGoesAwayStopsTheBatchAfterTheFilesInHand) {
    std::vector<std::string> names = ManyBigFiles(40);
    for (const char* jobs : {"", "1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        std::vector<std::string> args = names;
        if (*jobs) args.insert(args.begin(), {"--jobs", jobs});
        Child cli(args);
        cli.waitForOutput("succeeded f1.bmp\n");
        cli.closeOutput();
        EXPECT_EQ(cli.finish(), 1);
        EXPECT_TRUE(cli.stderr_.starts_with("quorvel-cli: cannot write the log to stdout (")) << cli.stderr_;
        // The count it gives is the run of files that have icons.
        const auto of = cli.stderr_.find(" of 40 files converted\n");
        const auto with = cli.stderr_.rfind("stopped with ", of);
        ASSERT_NE(of, std::string::npos) << cli.stderr_;
        ASSERT_NE(with, std::string::npos) << cli.stderr_;
        const std::size_t converted = std::stoul(cli.stderr_.substr(with + 13, of - with - 13));
        EXPECT_GE(converted, 2u);
        // As for Ctrl-C: only a few jobs are sure to be stopped before the end.
        if (*jobs) {
            EXPECT_LT(converted, 40u);
        }
        for (std::size_t k = 0; k < names.size(); ++k)
            EXPECT_EQ(fs::exists(dir_ / ("f" + std::to_string(k) + ".ico")), k < converted) << k;
        std::vector<std::string> sources = names;
        sources.push_back("big.bmp");
        ExpectOnlySourcesAndWholeIcons(sources);
        for (std::size_t k = 0; k < converted; ++k) fs::remove(dir_ / ("f" + std::to_string(k) + ".ico"));
    }
}

// --files-from: one name a line (a CR before the break dropped, empty lines
// skipped), in its place among the other names; "-" reads stdin.
TEST_F(Cli, NamesFromAListFileOrStdinTakeTheirPlaceAmongTheArguments) {
    for (const char* name : {"a.png", "b.png", "c d.png", "e.png", "-x.png"}) Image(name);
    WriteFile("list.txt", "b.png\r\n\nc d.png\n\r\n-x.png");
    WriteFile("more.txt", "e.png\n");
    struct Case {
        std::vector<std::string> args;
        const char* stdinFrom;
        std::vector<std::string> order;
    };
    for (const Case& c : {
             Case{{"a.png", "--files-from", "list.txt", "e.png"}, nullptr, {"a.png", "b.png", "c d.png", "-x.png", "e.png"}},
             Case{{"--files-from=more.txt", "a.png", "--files-from", "-"}, "list.txt", {"e.png", "a.png", "b.png", "c d.png", "-x.png"}},
             Case{{"--files-from", "-"}, "more.txt", {"e.png"}},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Child cli(c.args, Stdout::Pipe, Stderr::Pipe, c.stdinFrom);
        EXPECT_EQ(cli.finish(), 0) << cli.stderr_;
        std::string log;
        for (const auto& name : c.order) log += "succeeded " + name + "\n";
        EXPECT_NE(cli.stdout_.find("bicubic\n" + log + "completed.\n"), std::string::npos) << cli.stdout_;
    }
    // An empty list leaves no file to convert.
    WriteFile("empty.txt", "\n\r\n");
    Child empty({"--files-from", "empty.txt"});
    EXPECT_EQ(empty.finish(), 2);
    EXPECT_NE(empty.stderr_.find("no files given"), std::string::npos);
}

// A --files-from line longer than a path can be (4096 bytes) is no name: it
// is refused on a line of its own and nothing is converted, as for a name
// the filter refuses; reading stops there, so a list without line breaks
// (/dev/zero) ends at once. A name of just that length is still a name.
TEST_F(Cli, AListLineLongerThanAPathIsRefused) {
    Image("a.png");
    const std::string longest = std::string(4092, 'n') + ".png";
    struct Case {
        std::string label;
        std::string list;  // empty: /dev/zero
        int exit;
        std::string stderrIs;  // empty: a failure of the long name, not a refusal
    };
    const std::string refused3 =
        "quorvel-cli: refused line 3 of list.txt: longer than a path can be (4096 bytes)\nquorvel-cli: nothing converted\n";
    for (const Case& c : {
             Case{"one byte more", "a.png\n\n" + longest + "x\nb.png\n", 2, refused3},
             Case{"one byte more, last", "a.png\n\n" + longest + "x", 2, refused3},
             Case{"far more", "a.png\n\n" + std::string(1 << 20, 'n') + "\n", 2, refused3},
             Case{"the longest", "a.png\n\n" + longest + "\n", 1, ""},
             Case{"the longest, CR LF", "a.png\r\n\r\n" + longest + "\r\n", 1, ""},
             Case{"no line break", "", 2,
                  "quorvel-cli: refused line 1 of /dev/zero: longer than a path can be (4096 bytes)\n"
                  "quorvel-cli: nothing converted\n"},
         }) {
        SCOPED_TRACE(c.label);
        if (!c.list.empty()) WriteFile("list.txt", c.list);
        Child cli({"--files-from", c.list.empty() ? "/dev/zero" : "list.txt"});
        bool hung = false;
        EXPECT_EQ(cli.finishWithin(std::chrono::seconds(60), hung), c.exit);
        EXPECT_FALSE(hung);
        if (c.exit == 2) {
            EXPECT_EQ(cli.stderr_, c.stderrIs);
            EXPECT_EQ(cli.stdout_, "");
            EXPECT_FALSE(fs::exists(dir_ / "a.ico"));
        } else {
            EXPECT_NE(cli.stdout_.find("succeeded a.png\nfailed "), std::string::npos) << cli.stdout_;
            EXPECT_EQ(cli.stderr_.find("refused"), std::string::npos) << cli.stderr_;
            fs::remove(dir_ / "a.ico");
        }
    }
}

// A list without end (`yes x.png | quorvel-cli --files-from -`) costs no
// more memory than a short one, here with the address space capped far below
// what its names would take in memory: it ends at the most names a batch
// takes, as a refused list does, never in the runtime's abort.
TEST_F(Cli, AListWithoutEndIsRefusedAtTheMostNamesInBoundedMemory) {
    const std::string command = "yes x.png | (ulimit -v 400000; TMPDIR='" + dir_.string() + "' exec '" +
                                std::string(QVL_CLI) + "' --quiet --files-from - 2>err.txt)";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(ReadFile("err.txt"),
              "quorvel-cli: more than 16777216 files given: give at most that many at once\n"
              "quorvel-cli: nothing converted\n");
    // The scratch file of its names had no name and is gone.
    EXPECT_FALSE(fs::exists(dir_ / "x.ico"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1u);  // err.txt
}

// Far more names than a command line holds, and more than are kept in
// memory: every one is taken in its place among the arguments, and each
// failure is named on stderr in the list's order. A refused name deep in
// such a list still converts nothing.
TEST_F(Cli, AListOfTensOfThousandsOfNames) {
    constexpr int kNames = 30000;  // about 1.4 MB of names
    Image("first.png");
    Image("last.png");
    std::string list;
    for (int k = 0; k < kNames; ++k) list += "folder-that-is-not-here/file" + std::to_string(k) + ".png\n";
    WriteFile("list.txt", list);
    Child cli({"--quiet", "first.png", "--files-from", "list.txt", "last.png"});
    bool hung = false;  // stderr is read as it comes: it holds more than a pipe does
    EXPECT_EQ(cli.finishWithin(std::chrono::seconds(240), hung), 1);
    EXPECT_FALSE(hung);
    EXPECT_EQ(cli.stdout_, "");
    std::string expected;
    for (int k = 0; k < kNames; ++k)
        expected += "quorvel-cli: folder-that-is-not-here/file" + std::to_string(k) +
                    ".png: no such file (80070002)\n";
    EXPECT_TRUE(cli.stderr_ == expected) << cli.stderr_.substr(0, 400);
    EXPECT_TRUE(fs::exists(dir_ / "first.ico"));
    EXPECT_TRUE(fs::exists(dir_ / "last.ico"));

    fs::remove(dir_ / "first.ico");
    fs::remove(dir_ / "last.ico");
    WriteFile("list.txt", list + "notes.txt\n" + list);
    Child refused({"first.png", "--files-from", "list.txt", "last.png"});
    EXPECT_EQ(refused.finishWithin(std::chrono::seconds(60), hung), 2);
    EXPECT_EQ(refused.stderr_,
              "quorvel-cli: refused notes.txt: its extension is not one of bmp gif png dds tiff tif jpeg jpe jpg jfif webp\n"
              "quorvel-cli: nothing converted\n");
    EXPECT_FALSE(fs::exists(dir_ / "first.ico"));
}

// --output-dir: the icons go into the folder, named after their sources; the
// log names the sources as ever. Two sources of one name from two folders
// write one icon: the later one stands, whatever the job count.
TEST_F(Cli, IconsGoIntoTheOutputFolderAndTheLaterOfOneNameStands) {
    for (const char* folder : {"x", "y", "out", "ref"}) fs::create_directory(dir_ / folder);
    Image("x/cat.png");
    BigBmp("y/cat.bmp", 40);
    Image("a.png");
    BigBmp("ref/cat.bmp", 40);
    Child reference({"ref/cat.bmp"});
    ASSERT_EQ(reference.finish(), 0);
    for (const char* out : {"out", "out/", "./out//"}) {
        for (const char* jobs : {"1", "8"}) {
            SCOPED_TRACE(std::string(out) + " --jobs " + jobs);
            Child cli({"--jobs", jobs, "--output-dir", out, "x/cat.png", "a.png", "y/cat.bmp"});
            EXPECT_EQ(cli.finish(), 0) << cli.stderr_;
            EXPECT_NE(cli.stdout_.find("succeeded x/cat.png\nsucceeded a.png\nsucceeded y/cat.bmp\ncompleted.\n"),
                      std::string::npos)
                << cli.stdout_;
            EXPECT_EQ(ReadFile("out/cat.ico"), ReadFile("ref/cat.ico"));
            EXPECT_TRUE(qvl::test::ParseIcon(ReadFile("out/a.ico")).ok);
            for (const char* beside : {"x/cat.ico", "y/cat.ico", "a.ico"}) EXPECT_FALSE(fs::exists(dir_ / beside)) << beside;
            fs::remove_all(dir_ / "out");
            fs::create_directory(dir_ / "out");
        }
    }
}

// --quiet: nothing on stdout; the failures on stderr and the exit status say
// it all. Names there are escaped as everywhere.
TEST_F(Cli, QuietLeavesOnlyTheFailuresAndTheExitStatus) {
    Image("a.png");
    WriteFile("bad\x1B[2J.png", "not an image");
    Child failing({"--quiet", "a.png", "bad\x1B[2J.png", "gone.png"}, Stdout::Pipe, Stderr::Terminal);
    EXPECT_EQ(failing.finish(), 1);
    EXPECT_EQ(failing.stdout_, "");
    EXPECT_EQ(failing.stderr_,
              "quorvel-cli: bad\\x1B[2J.png: not an image this program can read (88982F50)\n"
              "quorvel-cli: gone.png: no such file (80070002)\n");
    EXPECT_TRUE(qvl::test::ParseIcon(ReadFile("a.ico")).ok);
    Child fine({"--quiet", "a.png"});
    EXPECT_EQ(fine.finish(), 0);
    EXPECT_EQ(fine.stdout_ + fine.stderr_, "");
    WriteFile("settings.ini", "[IconSizeFlags]\n0=0\n1=0\n2=0\n");
    Child none({"--quiet", "a.png"});
    EXPECT_EQ(none.finish(), 1);
    EXPECT_EQ(none.stdout_, "");
    EXPECT_EQ(none.stderr_, "quorvel-cli: icon size not selected.\n");
}

// Temporary files in the folder: hidden names ending in .tmp.
std::vector<std::string> TemporaryFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A signal that ends the batch at once removes the temporary file in hand.
// SIGTERM and SIGHUP print the summary of the files so far and end with the
// usual 128 + signal; a second Ctrl-C ends with 130 and says nothing more.
struct Ending {
    const char* name;
    bool interruptFirst;  // a first Ctrl-C has cancelled the batch
    int signal;
    int exit;
    const char* stderrHas;
};

void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class CliEnding : public Cli, public ::testing::WithParamInterface<Ending> {};

TEST_P(CliEnding, RemovesTheTemporaryFileInHand) {
    const Ending& c = GetParam();
    // Small images and many large entries: each icon's file is in hand for
    // most of its conversion.
    std::string sizes = "200";
    for (int size = 201; size <= 256; ++size) sizes += "," + std::to_string(size);
    std::vector<std::string> args{"--sizes", sizes};
    for (const std::string& name : ManyBigFiles(40, 300)) args.push_back(name);
    // Catch the child with a temporary file in hand: stopped as soon as one
    // shows, and let go on when it was gone by then. A first Ctrl-C comes
    // then, and the file must still be in hand once it has been taken: that
    // may take a few runs. The file may have no name in the folder until it
    // is complete: the child's open files show it.
    std::unique_ptr<Child> child;
    const auto inHand = [&] { return !TemporaryFiles(dir_).empty() || child->holdsUnnamedFileIn(dir_); };
    bool caught = false;
    for (int run = 0; run < 5 && !caught; ++run) {
        child = std::make_unique<Child>(args);
        while (!caught && !child->ended()) {
            if (!inHand()) continue;
            if (!child->stop()) break;
            caught = inHand();
            if (!caught) child->resume();
        }
        if (caught && c.interruptFirst) {
            child->interrupt();
            child->resume();
            child->waitForError("canceling after the file in hand");
            caught = child->stop() && inHand();
            if (!caught) child->resume();
        }
        if (!caught) child->finish();
    }
    ASSERT_TRUE(caught) << "the batch ended before a temporary file was seen";
    Child& cli = *child;
    cli.signal(c.signal);
    cli.resume();
    EXPECT_EQ(cli.finish(), c.exit);
    EXPECT_EQ(TemporaryFiles(dir_), std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().extension() != ".ico") continue;
        EXPECT_TRUE(qvl::test::ParseIcon(ReadFile(entry.path().string())).ok) << entry.path();
    }
    const std::size_t succeeded = Count(cli.stdout_, "succeeded f");
    if (c.exit == 130) {
        EXPECT_EQ(cli.stdout_.find("convert finished."), std::string::npos) << cli.stdout_;
    } else {
        const std::string summary = "canceled.\nconvert finished.\nrequests  : 40\nsucceeded : " +
                                    std::to_string(succeeded) + "\nfailed    : " + std::to_string(40 - succeeded) + "\n";
        EXPECT_TRUE(cli.stdout_.ends_with(summary)) << cli.stdout_;
    }
    EXPECT_NE(cli.stderr_.find(c.stderrHas), std::string::npos) << cli.stderr_;
}

INSTANTIATE_TEST_SUITE_P(Signals, CliEnding,
                         ::testing::Values(Ending{"Sigterm", false, SIGTERM, 143, "quorvel-cli: stopped by SIGTERM\n"},
                                           Ending{"Sighup", false, SIGHUP, 129, "quorvel-cli: stopped by SIGHUP\n"},
                                           Ending{"SecondCtrlC", true, SIGINT, 130, "Ctrl-C again to stop now"}),
                         [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.name); });

// A failure to write the icon names the icon on stderr, and what is wrong
// there; the log's line is the failure message as ever.
struct IconPlaceCase {
    const char* name;
    std::function<void()> make;  // in the scratch folder, beside "a.png"
    std::vector<std::string> args;
    const char* logHas;
    const char* stderrIs;
};

void PrintTo(const IconPlaceCase& c, std::ostream* os) { *os << c.name; }

class CliIconPlace : public Cli, public ::testing::WithParamInterface<IconPlaceCase> {};

TEST_P(CliIconPlace, StderrNamesTheIconAndWhatIsWrong) {
    const IconPlaceCase& c = GetParam();
    Image("a.png");
    c.make();
    Child cli(c.args);
    EXPECT_EQ(cli.finish(), 1);
    EXPECT_NE(cli.stdout_.find(c.logHas), std::string::npos) << cli.stdout_;
    EXPECT_EQ(cli.stderr_, c.stderrIs);
}

INSTANTIATE_TEST_SUITE_P(
    Icons, CliIconPlace,
    ::testing::Values(
        IconPlaceCase{"FolderAtItsName",
                      [] {
                          fs::create_directory("a.ico");
                          std::ofstream("a.ico/kept") << "kept";
                      },
                      {"a.png"}, "failed HRESULT(80070005) qvl::SaveImageAsIcon helper(",
                      "quorvel-cli: a.ico: a folder is in the icon's place (80070005)\n"},
        IconPlaceCase{"ReadOnlyIcon",
                      [] {
                          std::ofstream("a.ico") << "old icon";
                          fs::permissions("a.ico", fs::perms::owner_read | fs::perms::group_read);
                      },
                      {"a.png"}, "failed HRESULT(80070005) qvl::SaveImageAsIcon helper(",
                      "quorvel-cli: a.ico: the icon is read-only (80070005)\n"},
        IconPlaceCase{"NoSuchFolder", [] {}, {"--combine", "nowhere/x.ico", "a.png"},
                      "failed HRESULT(80070003) qvl::SaveImageAsIcon helper(",
                      "quorvel-cli: nowhere/x.ico: the icon's folder does not exist (80070003)\n"},
        IconPlaceCase{"FolderIsALoopOfLinks", [] { fs::create_symlink("loop", "loop"); },
                      {"--combine", "loop/x.ico", "a.png"}, "failed HRESULT(80070781) qvl::SaveImageAsIcon helper(",
                      "quorvel-cli: loop/x.ico: the icon's folder is on a loop of symbolic links (80070781)\n"}),
    [](const ::testing::TestParamInfo<IconPlaceCase>& p) { return std::string(p.param.name); });

// The output folder goes away after the command line has checked it: each
// icon fails naming itself and its folder's absence, not its source, and
// nothing is left behind.
TEST_F(Cli, AnOutputFolderThatVanishesFailsEachIconByName) {
    Image("a.png");
    Image("b.png");
    fs::create_directory("out");
    ASSERT_EQ(::mkfifo("names", 0600), 0);
    // The list comes on stdin from a FIFO, so the folder can go while the
    // command line waits for it, past its check of --output-dir. Opened here
    // first, both ways, so the child's open does not wait for a writer.
    const int names = ::open("names", O_RDWR | O_CLOEXEC);
    ASSERT_GE(names, 0);
    Child cli({"--output-dir", "out", "--files-from", "-"}, Stdout::Pipe, Stderr::Pipe, "names");
    if (!cli.waitForStdinRead()) {
        ::close(names);
        cli.finish();
        GTEST_SKIP() << "this system does not show what a process waits for";
    }
    fs::rename("out", "gone");
    const std::string list = "a.png\nb.png\n";
    ASSERT_EQ(::write(names, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    ::close(names);
    EXPECT_EQ(cli.finish(), 1);
    EXPECT_NE(cli.stdout_.find("failed HRESULT(80070003) qvl::SaveImageAsIcon helper("), std::string::npos) << cli.stdout_;
    EXPECT_EQ(cli.stderr_,
              "quorvel-cli: out/a.ico: the icon's folder does not exist (80070003)\n"
              "quorvel-cli: out/b.ico: the icon's folder does not exist (80070003)\n");
    EXPECT_TRUE(fs::is_empty("gone"));
    EXPECT_FALSE(fs::exists("out"));
}

// settings.ini as a hostile file: the command line neither hangs nor reads
// without bound, says on stderr why the file gives no settings, and does not
// open it at all when --sizes and --mode leave it nothing to give.
class CliSettingsFile : public Cli, public ::testing::WithParamInterface<qvl::test::HostileProfile> {};

TEST_P(CliSettingsFile, DefaultsAndAWarningUnlessEveryValueIsGiven) {
    using qvl::profile::FileState;
    Image("a.png");
    GetParam().make("settings.ini");
    const bool read = GetParam().state == FileState::read;
    const std::string warning = GetParam().state == FileState::tooLarge   ? "is larger than 1 MiB"
                                : GetParam().state == FileState::notRegular ? "is not a regular file"
                                                                            : "";
    struct Run {
        std::vector<std::string> args;
        bool opensTheFile;
        std::string log;  // the size and mode lines
    };
    const Run runs[] = {
        {{"a.png"}, true,
         read ? "icon size... x24\nbitmap interpolation algorithm is nearest neighbor\n"
              : "icon size... x16 x24 x32\nbitmap interpolation algorithm is bicubic\n"},
        {{"--sizes", "48", "a.png"}, true,
         std::string("icon size... x48\nbitmap interpolation algorithm is ") + (read ? "nearest neighbor\n" : "bicubic\n")},
        {{"--sizes", "48", "--mode", "fant", "a.png"}, false, "icon size... x48\nbitmap interpolation algorithm is fant\n"},
    };
    for (const Run& run : runs) {
        Child cli(run.args);
        bool hung = false;
        EXPECT_EQ(cli.finishWithin(std::chrono::seconds(60), hung), 0) << ::testing::PrintToString(run.args);
        EXPECT_FALSE(hung) << ::testing::PrintToString(run.args);
        EXPECT_NE(cli.stdout_.find(run.log), std::string::npos) << cli.stdout_;
        if (run.opensTheFile && !warning.empty())
            EXPECT_EQ(cli.stderr_, "quorvel-cli: settings.ini " + warning + ": ignored, the defaults are used\n");
        else
            EXPECT_EQ(cli.stderr_, "") << ::testing::PrintToString(run.args);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CliSettingsFile, ::testing::ValuesIn(qvl::test::HostileProfiles()),
                         [](const ::testing::TestParamInfo<qvl::test::HostileProfile>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
