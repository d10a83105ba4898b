// Hostile and damaged files through the whole conversion, and the data
// safety cases around a batch: every failure names its status, leaves no
// icon and no temporary file, and keeps an older icon byte for byte; a file
// that claims a gigantic image costs no memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/failure_check.h"
#include "batch/iconsavedialog.h"
#include "engine/conversionsettings.h"
#include "engine/helper.h"
#include "foundation/textcodec.h"
#include "tests/support/forwarding_factory.h"
#include "tests/support/icon_reader.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/batch_fixture.h"

namespace {

using qvl::test::FailsWith;
using qvl::test::W;

namespace fs = std::filesystem;
using Bytes = std::string;

// What a batch with the default settings writes.
const std::vector<std::uint32_t> kDefaultSizes = qvl::IconSizesOf(qvl::ConversionSettings().iconSizeFlags);

Bytes Fixture(const std::string& relative) {
    std::ifstream in(std::string(QVL_TEST_DATA) + "/" + relative, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}


void PutBe(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}
void PutLe(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
std::uint32_t GetLe(const Bytes& b, std::size_t at, int bytes) { return qvl::test::Le(b, at, bytes); }

std::uint32_t Crc32(const Bytes& b, std::size_t from, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < from + count; ++i) {
        crc ^= static_cast<unsigned char>(b[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Real files whose headers are made to claim a gigantic image; the data
// stays that of the small original.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes b = Fixture("png/rgb8.png");
    PutBe(b, 16, width, 4);
    PutBe(b, 20, height, 4);
    PutBe(b, 29, Crc32(b, 12, 17), 4);  // IHDR's CRC, so libpng reads on
    return b;
}
Bytes BmpClaiming(std::int32_t width, std::int32_t height) {
    Bytes b = Fixture("bmp/quad-rgb24.bmp");
    PutLe(b, 18, static_cast<std::uint32_t>(width), 4);
    PutLe(b, 22, static_cast<std::uint32_t>(height), 4);
    return b;
}
Bytes DdsClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes b = Fixture("dds/quad-dxt1.dds");
    PutLe(b, 12, height, 4);
    PutLe(b, 16, width, 4);
    return b;
}
Bytes JpegClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes b = Fixture("jpeg/baseline.jpg");
    // Walk the marker segments to the frame header.
    for (std::size_t at = 2; at + 9 < b.size();) {
        const auto marker = static_cast<unsigned char>(b[at + 1]);
        if (marker >= 0xC0 && marker <= 0xC2) {
            PutBe(b, at + 5, height, 2);
            PutBe(b, at + 7, width, 2);
            return b;
        }
        at += 2 + (static_cast<unsigned char>(b[at + 2]) << 8 | static_cast<unsigned char>(b[at + 3]));
    }
    ADD_FAILURE() << "no frame header in the fixture";
    return b;
}
Bytes TiffClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes b = Fixture("tiff/grey8.tif");  // little-endian, one IFD
    const std::uint32_t ifd = GetLe(b, 4, 4);
    const std::uint32_t count = GetLe(b, ifd, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        const std::uint32_t tag = GetLe(b, entry, 2);
        if (tag != 256 && tag != 257) continue;
        PutLe(b, entry + 2, 4, 2);  // LONG
        PutLe(b, entry + 4, 1, 4);
        PutLe(b, entry + 8, tag == 256 ? width : height, 4);
    }
    return b;
}

Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes b(count, '\0');
    for (char& c : b) c = static_cast<char>(random() & 0xFFu);
    return b;
}

// Regression inputs found by fuzzing: every .bin file of tests/data/regress,
// with how it must end (a status, or "ok": it converts) from expected.txt.
// A file without a line there fails as "unrecorded".
struct Regression {
    std::string file, status;
};
std::vector<Regression> Regressions() {
    const fs::path dir = fs::path(QVL_TEST_DATA) / "regress";
    std::map<std::string, std::string> expected;
    std::ifstream in(dir / "expected.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string file, status;
        if (line.empty() || line[0] == '#' || !(fields >> file >> status)) continue;
        expected[file] = status;
    }
    std::vector<Regression> list;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".bin") continue;
        const std::string file = entry.path().filename().string();
        const auto found = expected.find(file);
        list.push_back({file, found == expected.end() ? "unrecorded" : found->second});
    }
    std::sort(list.begin(), list.end(), [](const Regression& a, const Regression& b) { return a.file < b.file; });
    return list;
}

struct Hostile {
    std::string name;
    std::string extension;  // the source is named cat.<extension>
    std::function<Bytes()> bytes;
    std::string status;  // hex, as in the message; "ok": it converts
    bool bomb = false;   // claims more pixels than the budget allows
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

std::vector<Hostile> HostileFiles() {
    std::vector<Hostile> list = {
        {"ZeroBytes", "png", [] { return Bytes(); }, "88982F50"},
        {"RandomBytes", "gif", [] { return RandomBytes(4096, 20240601); }, "88982F50"},
        {"TextNamedJpg", "jpg", [] { return Bytes("Dear reader,\nthis is a letter, not a picture.\n"); }, "88982F50"},
        {"Png60000Square", "png", [] { return PngClaiming(60000, 60000); }, "88982F51", true},
        {"Bmp50000Square", "bmp", [] { return BmpClaiming(50000, 50000); }, "88982F51", true},
        {"BmpTopDown50000Square", "bmp", [] { return BmpClaiming(50000, -50000); }, "88982F51", true},
        {"Tiff70000Square", "tif", [] { return TiffClaiming(70000, 70000); }, "88982F51", true},
        {"Dds60000Square", "dds", [] { return DdsClaiming(60000, 60000); }, "88982F51", true},
        {"Jpeg65500Square", "jpg", [] { return JpegClaiming(65500, 65500); }, "88982F51", true},
        // 512 KB, inside the frame budget, but 33 scans of 2^28 pixels each.
        {"JpegProgressive16384Square33Scans", "jpg", [] { return qvl::test::ProgressiveGreyJpeg(16384, 16384, 33); },
         "88982F60", true},
        // A million JPEG tiles of 99 scans each.
        {"TiffJpegTilesOf99Scans", "tif",
         [] { return qvl::test::JpegTiledTiff(16384, 16384, 16, {qvl::test::ProgressiveGreyJpeg(16, 16, 99)}); },
         "88982F60", true},
    };
    for (const Regression& r : Regressions()) {
        std::string name = "Regress_" + r.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        list.push_back({name, "png", [file = r.file] { return Fixture("regress/" + file); }, r.status});
    }
    return list;
}

std::vector<std::string> FolderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}


// Peak resident memory of this process so far, in KiB. Where the kernel
// allows it the peak is first reset, so the figure is this case's alone.
long PeakKib(bool reset) {
    if (reset) std::ofstream("/proc/self/clear_refs") << "5";
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
constexpr long kFlatKib = 64 * 1024;

const Bytes kOlderIcon("an older icon\0\1\2 that a failed conversion must keep", 52);

class HostileFile : public qvl::test::ScratchDir, public ::testing::WithParamInterface<Hostile> {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        ASSERT_TRUE(qvl::Succeeded(qvl::CreateImagingFactory(factory_)));
    }
    qvl::ImagingFactory factory_;
};

TEST_P(HostileFile, EndsAsRecordedAndKeepsAnyOlderIconOnFailure) {
    const Hostile& c = GetParam();
    const std::string source = "cat." + c.extension;
    WriteFile(source, c.bytes());
    // A file that converts is run once: its icon must replace the older one.
    for (const bool older : {true, false}) {
        if (!older && c.status == "ok") break;
        SCOPED_TRACE(older ? "with an older icon" : "without an older icon");
        if (older) {
            WriteFile("cat.ico", kOlderIcon);
        } else {
            fs::remove(dir_ / "cat.ico");
        }
        const long before = PeakKib(true);
        const auto convert = [&] {
            qvl::SaveImageAsIcon(factory_, W(dir_ / source), kDefaultSizes, 2);
        };
        if (c.status == "ok") {
            ASSERT_NO_THROW(convert());
            const auto icon = qvl::test::ParseIcon(ReadFile("cat.ico"));
            EXPECT_TRUE(icon.ok);
            EXPECT_EQ(icon.count, 3u);
        } else {
            EXPECT_TRUE(FailsWith(convert, c.status, "qvl::LoadBitmapFromFile"));
            if (older) {
                EXPECT_EQ(ReadFile("cat.ico"), kOlderIcon);
            } else {
                EXPECT_FALSE(fs::exists(dir_ / "cat.ico"));
            }
        }
        if (c.bomb) {
            EXPECT_LT(PeakKib(false) - before, kFlatKib) << "KiB more at the peak";
        }
        std::vector<std::string> expected{source};
        if (older || c.status == "ok") expected.push_back("cat.ico");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderEntries(dir_), expected) << "only the source and the icon are left";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, ::testing::ValuesIn(HostileFiles()),
                         [](const ::testing::TestParamInfo<Hostile>& p) { return p.param.name; });

// An RLE bitmap of a kilobyte may claim the whole budget (16384 x 16384,
// 1 GiB of pixels) and be valid: every pixel skipped, so transparent. It
// converts, and the rows stream through the scaler in bands, never whole.
class BudgetSizedFile : public qvl::test::ScratchDir {};

TEST_F(BudgetSizedFile, ConvertsInFlatMemory) {
    Bytes b = Fixture("bmp/quad-rle8.bmp");
    PutLe(b, 18, 16384, 4);
    PutLe(b, 22, 16384, 4);
    const std::uint32_t offset = GetLe(b, 10, 4);
    b.resize(offset);
    b += Bytes("\0\1", 2);  // end of bitmap
    PutLe(b, 2, static_cast<std::uint32_t>(b.size()), 4);
    PutLe(b, 34, 2, 4);  // the pixel data's size

    WriteFile("huge.bmp", b);
    qvl::ImagingFactory factory;
    ASSERT_TRUE(qvl::Succeeded(qvl::CreateImagingFactory(factory)));
    const long before = PeakKib(true);
    ASSERT_NO_THROW(qvl::SaveImageAsIcon(factory, W(dir_ / "huge.bmp"), kDefaultSizes, 2));
    EXPECT_LT(PeakKib(false) - before, kFlatKib) << "KiB more at the peak";
    const auto icon = qvl::test::ParseIcon(ReadFile("huge.ico"));
    ASSERT_TRUE(icon.ok);
    EXPECT_EQ(icon.count, 3u);
}

// What a batch does to the files around it.
class Batch : public qvl::test::BatchFixture {
protected:
    std::wstring Copy(const std::string& fixture, const std::string& name) {
        fs::copy_file(std::string(QVL_TEST_DATA) + "/" + fixture, dir_ / name);
        return W(dir_ / name);
    }
};

using qvl::test::Summary;

// A batch of a.png, b.png, c.png in which b.png fails alone with `status`,
// and the folder holds `left` afterwards.
void ExpectTheMiddleToFailAlone(const qvl::test::RecordingView& view, const qvl::FileList& files,
                                const std::string& status, const fs::path& dir, const std::vector<std::string>& left) {
    ASSERT_EQ(view.log.size(), 7u);
    EXPECT_EQ(view.log[3], L"succeeded " + files[0]);
    EXPECT_TRUE(std::regex_match(qvl::ToUtf8(view.log[4]),
                                 std::regex("failed HRESULT\\(" + status + "\\) qvl::LoadBitmapFromFile helper\\([0-9]+\\)")))
        << qvl::ToUtf8(view.log[4]);
    EXPECT_EQ(view.log[5], L"succeeded " + files[2]);
    EXPECT_EQ(view.status, Summary(3, 2));
    EXPECT_EQ(FolderEntries(dir), left);
}

TEST_F(Batch, SourceDeletedBeforeItsTurnFailsAloneAsNotFound) {
    impl().files = {Copy("icon/wide.png", "a.png"), Copy("icon/small.png", "b.png"), Copy("icon/wide.png", "c.png")};
    // Gone once the batch has started, before the second file's turn (one
    // file at a time, so that turn comes after the first file's).
    impl().jobs = 1;
    view_.onStatus = [&](const std::wstring& text) {
        if (text.starts_with(L"converting... (1 / 3)")) fs::remove(dir_ / "b.png");
    };
    EXPECT_EQ(Run(), 0);
    ExpectTheMiddleToFailAlone(view_, impl().files, "80070002", dir_, {"a.ico", "a.png", "c.ico", "c.png"});
}

TEST_F(Batch, OutputNameThatIsAFolderFailsAndTheFolderIsUntouched) {
    const std::wstring source = Copy("icon/wide.png", "cat.png");
    fs::create_directory(dir_ / "cat.ico");
    WriteFile("cat.ico/inside.txt", "kept");
    qvl::ImagingFactory factory = impl().factory;
    EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(factory, source, kDefaultSizes, 2); },
                          "80070005", "qvl::SaveImageAsIcon"));
    EXPECT_TRUE(fs::is_directory(dir_ / "cat.ico"));
    EXPECT_EQ(FolderEntries(dir_ / "cat.ico"), (std::vector<std::string>{"inside.txt"}));
    EXPECT_EQ(ReadFile("cat.ico/inside.txt"), "kept");
    EXPECT_EQ(FolderEntries(dir_), (std::vector<std::string>{"cat.ico", "cat.png"}));
}

TEST_F(Batch, TwoSourcesOfOneIconTheLaterStandsComplete) {
    // What each source makes alone, for comparison.
    fs::create_directory(dir_ / "alone");
    Bytes alone[2];
    for (int i = 0; i < 2; ++i) {
        const std::string fixture = i == 0 ? "icon/wide.png" : "bmp/quad-rgb24.bmp";
        fs::copy_file(std::string(QVL_TEST_DATA) + "/" + fixture, dir_ / "alone" / "cat");
        qvl::SaveImageAsIcon(impl().factory, W(dir_ / "alone" / "cat"), kDefaultSizes, 2);
        alone[i] = ReadFile("alone/cat.ico");
        fs::remove(dir_ / "alone" / "cat");
    }
    fs::remove_all(dir_ / "alone");
    ASSERT_NE(alone[0], alone[1]);

    impl().files = {Copy("icon/wide.png", "cat.png"), Copy("bmp/quad-rgb24.bmp", "cat.bmp")};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(view_.status, Summary(2, 2));
    const Bytes icon = ReadFile("cat.ico");
    const auto parsed = qvl::test::ParseIcon(icon);
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.count, 3u);
    EXPECT_EQ(parsed.entries.back().imageOffset + parsed.entries.back().bytesInRes, icon.size());
    EXPECT_EQ(icon, alone[1]) << "the icon is cat.bmp's, whole";
    EXPECT_EQ(FolderEntries(dir_), (std::vector<std::string>{"cat.bmp", "cat.ico", "cat.png"}));
}

// Opens a FIFO for writing if a conversion is still blocked in opening it
// after a while, so a fault fails its test instead of hanging it.
class FifoWatchdog {
public:
    explicit FifoWatchdog(fs::path fifo)
        : fifo_(std::move(fifo)), thread_([this] {
              std::unique_lock lock(mutex_);
              if (done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_; })) return;
              const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) ::close(fd);
          }) {}
    ~FifoWatchdog() {
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    fs::path fifo_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

void MakeSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Sources that are not regular files fail at once with their own status
// (a folder as Windows answers for one), touch nothing, and never wait.
struct SpecialSource {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string status;
};

void PrintTo(const SpecialSource& c, std::ostream* os) { *os << c.name; }

class NotARegularFile : public qvl::test::ScratchDir, public ::testing::WithParamInterface<SpecialSource> {};

TEST_P(NotARegularFile, FailsWithItsStatusAndKeepsTheOlderIcon) {
    const fs::path source = dir_ / "cat.png";
    GetParam().make(source);
    WriteFile("cat.ico", kOlderIcon);
    qvl::ImagingFactory factory;
    ASSERT_TRUE(qvl::Succeeded(qvl::CreateImagingFactory(factory)));
    {
        const FifoWatchdog watchdog(source);
        EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(factory, W(source), kDefaultSizes, 2); }, GetParam().status,
                              "qvl::LoadBitmapFromFile"));
    }
    EXPECT_EQ(ReadFile("cat.ico"), kOlderIcon);
    EXPECT_EQ(FolderEntries(dir_), (std::vector<std::string>{"cat.ico", "cat.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, NotARegularFile,
    ::testing::Values(SpecialSource{"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "800700DE"},
                      SpecialSource{"LinkToDevNull", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "800700DE"},
                      SpecialSource{"LinkToDevZero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "800700DE"},
                      SpecialSource{"Socket", MakeSocket, "800700DE"},
                      SpecialSource{"Folder", [](const fs::path& p) { fs::create_directory(p); }, "80070005"}),
    [](const ::testing::TestParamInfo<SpecialSource>& p) { return p.param.name; });

TEST_F(Batch, FifoSourceFailsItsOwnLineAndTheBatchGoesOn) {
    impl().files = {Copy("icon/wide.png", "a.png"), W(dir_ / "b.png"), Copy("icon/small.png", "c.png")};
    ASSERT_EQ(::mkfifo((dir_ / "b.png").c_str(), 0600), 0);
    {
        const FifoWatchdog watchdog(dir_ / "b.png");
        EXPECT_EQ(Run(), 0);
    }
    ExpectTheMiddleToFailAlone(view_, impl().files, "800700DE", dir_, {"a.ico", "a.png", "b.png", "c.ico", "c.png"});
}

// The temporary file is made only once the source has decoded: while the
// decoder reads, the folder holds nothing new, so a kill then leaves nothing.
class FolderAtDecoding final : public qvl::test::ForwardingFactory {
public:
    FolderAtDecoding(qvl::ImagingFactory real, fs::path dir) : ForwardingFactory(std::move(real)), dir_(std::move(dir)) {}
    qvl::HRESULT createDecoderFromFilename(const std::wstring& p, std::shared_ptr<qvl::iBitmapDecoder>& d) override {
        seen = FolderEntries(dir_);
        return real_->createDecoderFromFilename(p, d);
    }
    std::vector<std::string> seen;

private:
    fs::path dir_;
};

TEST_F(Batch, NoTemporaryFileExistsWhileTheSourceDecodes) {
    const std::wstring source = Copy("icon/wide.png", "cat.png");
    WriteFile("cat.ico", kOlderIcon);
    const auto watching = std::make_shared<FolderAtDecoding>(impl().factory, dir_);
    qvl::ImagingFactory factory = watching;
    qvl::SaveImageAsIcon(factory, source, kDefaultSizes, 2);
    EXPECT_EQ(watching->seen, (std::vector<std::string>{"cat.ico", "cat.png"}));
    EXPECT_EQ(FolderEntries(dir_), (std::vector<std::string>{"cat.ico", "cat.png"}));
}

// What a conversion does to files in its folder that look like leftover
// temporary files: only ours (by name), regular, untouched for over an hour
// and held by nobody are removed.
struct Leftover {
    std::string name;
    std::string file;  // its name in the folder
    std::function<void(const fs::path&)> make;
    std::chrono::minutes age;
    bool locked;  // held by a live writer (here the test)
    bool removed;
};

void PrintTo(const Leftover& c, std::ostream* os) { *os << c.name; }

void Regular(const fs::path& p) { std::ofstream(p, std::ios::binary) << "half an icon"; }

constexpr std::chrono::minutes kTwoDays{2 * 24 * 60};
constexpr std::chrono::minutes kTenMinutes{10};
const std::string kOurs = ".qvl-0123456789ab.tmp";

class LeftoverFile : public qvl::test::ScratchDir, public ::testing::WithParamInterface<Leftover> {};

TEST_P(LeftoverFile, IsRemovedOnlyWhenOursStaleAndUnheld) {
    const Leftover& c = GetParam();
    fs::copy_file(std::string(QVL_TEST_DATA) + "/icon/wide.png", dir_ / "cat.png");
    const fs::path leftover = dir_ / c.file;
    c.make(leftover);
    const auto when = std::chrono::system_clock::now() - c.age;
    const timespec at{static_cast<time_t>(std::chrono::system_clock::to_time_t(when)), 0};
    const timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    int holder = -1;
    if (c.locked) {
        holder = ::open(leftover.c_str(), O_RDWR);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    qvl::ImagingFactory factory;
    ASSERT_TRUE(qvl::Succeeded(qvl::CreateImagingFactory(factory)));
    {
        const FifoWatchdog watchdog(leftover);
        qvl::SaveImageAsIcon(factory, W(dir_ / "cat.png"), kDefaultSizes, 2);
    }
    if (holder >= 0) ::close(holder);
    std::error_code error;
    EXPECT_EQ(fs::symlink_status(leftover, error).type() == fs::file_type::not_found, c.removed);
    EXPECT_TRUE(fs::exists(dir_ / "cat.ico"));
    EXPECT_EQ(ReadFile("elsewhere"), c.name == "LinkOfOurName" ? "kept" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftoverFile,
    ::testing::Values(
        Leftover{"OursTwoDaysOld", kOurs, Regular, kTwoDays, false, true},
        Leftover{"OursTenMinutesOld", kOurs, Regular, kTenMinutes, false, false},
        Leftover{"OursOldButHeld", kOurs, Regular, kTwoDays, true, false},
        Leftover{"UpperCaseDigits", ".qvl-0123456789AB.tmp", Regular, kTwoDays, false, false},
        Leftover{"OneDigitShort", ".qvl-0123456789a.tmp", Regular, kTwoDays, false, false},
        Leftover{"OneDigitLong", ".qvl-0123456789abc.tmp", Regular, kTwoDays, false, false},
        Leftover{"OtherSuffix", ".qvl-0123456789ab.ico", Regular, kTwoDays, false, false},
        Leftover{"AnyTmpFile", "notes.tmp", Regular, kTwoDays, false, false},
        Leftover{"FolderOfOurName", kOurs, [](const fs::path& p) { fs::create_directory(p); }, kTwoDays, false, false},
        Leftover{"FifoOfOurName", kOurs, [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, kTwoDays, false, false},
        Leftover{"LinkOfOurName", kOurs,
                 [](const fs::path& p) {
                     std::ofstream(p.parent_path() / "elsewhere") << "kept";
                     fs::create_symlink("elsewhere", p);
                 },
                 kTwoDays, false, false}),
    [](const ::testing::TestParamInfo<Leftover>& p) { return p.param.name; });

}  // namespace
