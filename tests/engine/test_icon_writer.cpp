#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/failure_check.h"
#include "engine/conversionsettings.h"
#include "engine/helper.h"
#include "foundation/textcodec.h"
#include "tests/support/forwarding_factory.h"
#include "tests/support/icon_reader.h"
#include "tests/support/scratch_dir.h"

namespace {

using qvl::test::FailsWith;
using qvl::test::W;

namespace fs = std::filesystem;
using qvl::test::ParseIcon;

// What a batch with the default settings writes.
const std::vector<std::uint32_t> kDefaultSizes = qvl::IconSizesOf(qvl::ConversionSettings().iconSizeFlags);

std::string Fixture(const std::string& name) { return std::string(QVL_TEST_DATA) + "/" + name; }
std::string FixtureBytes(const std::string& name) {
    std::ifstream in(Fixture(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

qvl::ImagingFactory Factory() {
    qvl::ImagingFactory factory;
    EXPECT_TRUE(qvl::Succeeded(qvl::CreateImagingFactory(factory)));
    return factory;
}



std::vector<std::string> FolderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(IconPath, ReplacesFromTheLastDot) {
    EXPECT_EQ(qvl::IconPathFor(L"/pics/cat.png"), L"/pics/cat.ico");
    EXPECT_EQ(qvl::IconPathFor(L"a.b.c.jpeg"), L"a.b.c.ico");
    EXPECT_EQ(qvl::IconPathFor(L"/pics/noext"), L"/pics/noext.ico");
    EXPECT_EQ(qvl::IconPathFor(L"/my.pics/noext"), L"/my.ico");  // the whole path's last dot
}

class IconWriter : public qvl::test::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        factory_ = Factory();
        fs::copy_file(Fixture("icon/wide.png"), dir_ / "cat.png");
    }
    qvl::ImagingFactory factory_;
};

struct LayoutCase {
    unsigned char flags;
    std::vector<unsigned> sizes;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << "sizes " << ::testing::PrintToString(c.sizes); }

class IconLayout : public IconWriter, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(IconLayout, HeaderDirectoryAndPayloadsLineUp) {
    qvl::tBitFlags<3> flags;
    for (int i = 0; i < 3; ++i) flags.set(static_cast<std::size_t>(i), (GetParam().flags >> i) & 1);
    qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), qvl::IconSizesOf(flags), 2);

    const std::string bytes = ReadFile("cat.ico");
    const auto icon = ParseIcon(bytes);
    ASSERT_TRUE(icon.ok);
    EXPECT_EQ(icon.reserved, 0u);
    EXPECT_EQ(icon.type, 1u);
    ASSERT_EQ(icon.count, GetParam().sizes.size());
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * icon.count);
    for (std::size_t i = 0; i < icon.entries.size(); ++i) {
        const auto& e = icon.entries[i];
        const unsigned size = GetParam().sizes[i];
        EXPECT_EQ(e.width, size);
        EXPECT_EQ(e.height, size);
        EXPECT_EQ(e.colorCount, 0u);
        EXPECT_EQ(e.reserved, 0u);
        EXPECT_EQ(e.planes, 1u);
        EXPECT_EQ(e.bitCount, 32u);
        EXPECT_EQ(e.imageOffset, offset) << "payloads back to back";
        offset += e.bytesInRes;
        ASSERT_TRUE(e.isPng);
        EXPECT_EQ(e.pngWidth, size);
        EXPECT_EQ(e.pngHeight, size);
        EXPECT_EQ(e.bitDepth, 8u);
        EXPECT_EQ(e.colorType, 6u);
    }
    EXPECT_EQ(offset, bytes.size()) << "the file ends with the last payload";
    if (icon.count == 0) {
        EXPECT_EQ(bytes, std::string("\0\0\1\0\0\0", 6));
    }
    EXPECT_EQ(FolderEntries(dir_), (std::vector<std::string>{"cat.ico", "cat.png"}));
}

INSTANTIATE_TEST_SUITE_P(Flags, IconLayout,
                         ::testing::Values(LayoutCase{0x07, {16, 24, 32}}, LayoutCase{0x04, {32}},
                                           LayoutCase{0x03, {16, 24}}, LayoutCase{0x05, {16, 32}},
                                           LayoutCase{0x00, {}}));

TEST_F(IconWriter, AnySizeUpTo256WhichIsStoredAsZero) {
    const std::vector<std::uint32_t> sizes{1, 48, 256};
    qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), sizes, 3);
    const auto icon = ParseIcon(ReadFile("cat.ico"));
    ASSERT_EQ(icon.entries.size(), 3u);
    EXPECT_EQ(icon.entries[0].width, 1u);
    EXPECT_EQ(icon.entries[1].width, 48u);
    EXPECT_EQ(icon.entries[2].width, 0u);
    EXPECT_EQ(icon.entries[2].height, 0u);
    EXPECT_EQ(icon.entries[2].pngWidth, 256u);
    for (std::uint32_t bad : {0u, 257u}) {
        const std::vector<std::uint32_t> one{bad};
        EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), one, 2); }, "80070057",
                              "qvl::SaveImageAsIcon"));
    }
}

TEST_F(IconWriter, SuccessReplacesAnOlderIcon) {
    WriteFile("cat.ico", "old icon");
    qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), kDefaultSizes, 2);
    EXPECT_TRUE(ParseIcon(ReadFile("cat.ico")).ok);
    EXPECT_EQ(FolderEntries(dir_), (std::vector<std::string>{"cat.ico", "cat.png"}));
}

struct BadSource {
    const char* name;
    std::string bytes;  // empty: no file at all
    const char* status;
};

void PrintTo(const BadSource& c, std::ostream* os) { *os << c.name; }

class FailedConversion : public IconWriter, public ::testing::WithParamInterface<BadSource> {};

TEST_P(FailedConversion, KeepsTheOlderIconAndLeavesNothingBehind) {
    fs::remove(dir_ / "cat.png");
    if (!GetParam().bytes.empty()) WriteFile("cat.png", GetParam().bytes);
    WriteFile("cat.ico", "old icon");
    EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), qvl::IconSizesOf(qvl::tBitFlags<3>().flip(0)), 2); },
                          GetParam().status, "qvl::LoadBitmapFromFile"));
    EXPECT_EQ(ReadFile("cat.ico"), "old icon");
    std::vector<std::string> expected{"cat.ico"};
    if (!GetParam().bytes.empty()) expected.push_back("cat.png");
    EXPECT_EQ(FolderEntries(dir_), expected);
}

INSTANTIATE_TEST_SUITE_P(Sources, FailedConversion,
                         ::testing::Values(BadSource{"no file", "", "80070002"},
                                           BadSource{"plain text", "plain text, not an image", "88982F50"},
                                           BadSource{"WebP cut short", FixtureBytes("webp/lossy-truncated.bin"), "88982F60"}));

TEST_F(IconWriter, LinkAtTheIconNameIsReplacedNotFollowed) {
    WriteFile("elsewhere.bin", "precious");
    fs::create_symlink("elsewhere.bin", dir_ / "cat.ico");
    qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), kDefaultSizes, 2);
    EXPECT_FALSE(fs::is_symlink(dir_ / "cat.ico"));
    EXPECT_TRUE(ParseIcon(ReadFile("cat.ico")).ok);
    EXPECT_EQ(ReadFile("elsewhere.bin"), "precious");
}

TEST_F(IconWriter, ModeOutsideTheTableIsRefusedByTheScaler) {
    EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), kDefaultSizes, 7); },
                          "80070057", "qvl::LoadBitmapFromFile"));
    EXPECT_FALSE(fs::exists(dir_ / "cat.ico"));
}

TEST_F(IconWriter, UnicodePathsWork) {
    const fs::path folder = dir_ / u8"写真 ＰＮＧ";
    fs::create_directory(folder);
    fs::copy_file(dir_ / "cat.png", folder / u8"猫.png");
    qvl::SaveImageAsIcon(factory_, W(folder / u8"猫.png"), kDefaultSizes, 1);
    EXPECT_TRUE(fs::exists(folder / u8"猫.ico"));
}

// A factory whose file streams fail like a full disk after `budget` bytes.
class FullDiskFactory final : public qvl::test::ForwardingFactory {
public:
    FullDiskFactory(qvl::ImagingFactory real, std::uint64_t budget) : ForwardingFactory(std::move(real)), budget_(budget) {}
    qvl::HRESULT createStream(std::shared_ptr<qvl::iFileStream>& s) override {
        std::shared_ptr<qvl::iFileStream> inner;
        const qvl::HRESULT hr = real_->createStream(inner);
        s = std::make_shared<Stream>(inner, budget_);
        return hr;
    }

private:
    struct Stream final : qvl::iFileStream {
        Stream(std::shared_ptr<qvl::iFileStream> s, std::uint64_t b) : inner(std::move(s)), left(b) {}
        qvl::HRESULT initializeTemporaryBeside(const std::wstring& t, std::wstring& tmp) override {
            return inner->initializeTemporaryBeside(t, tmp);
        }
        qvl::HRESULT write(const void* d, std::size_t n) override {
            if (n > left) return qvl::status::diskFull;
            left -= n;
            return inner->write(d, n);
        }
        qvl::HRESULT seek(std::int64_t m, qvl::SeekOrigin o, std::uint64_t* at) override { return inner->seek(m, o, at); }
        qvl::HRESULT setSize(std::uint64_t n) override { return inner->setSize(n); }
        qvl::HRESULT commit() override { return inner->commit(); }
        std::shared_ptr<qvl::iFileStream> inner;
        std::uint64_t left;
    };
    std::uint64_t budget_;
};

TEST_F(IconWriter, FullDiskAtAnyPointKeepsTheOlderIcon) {
    // Header only, inside the directory, inside the first and a later payload.
    for (std::uint64_t budget : {0u, 10u, 80u, 400u}) {
        WriteFile("cat.ico", "old icon");
        qvl::ImagingFactory full = std::make_shared<FullDiskFactory>(factory_, budget);
        EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(full, W(dir_ / "cat.png"), kDefaultSizes, 2); },
                              "80070070", "qvl::SaveImageAsIcon"))
            << "budget " << budget;
        EXPECT_EQ(ReadFile("cat.ico"), "old icon");
        EXPECT_EQ(FolderEntries(dir_), (std::vector<std::string>{"cat.ico", "cat.png"}));
    }
}

// Runs `body` in a child process that, when this one is root, has become
// nobody (65534); its exit status, 3 when it could not drop root, -1 when it
// did not exit.
int AsNobody(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(IconWriter, ReadOnlyFolderFailsWithAccessDenied) {
    WriteFile("cat.ico", "old icon");
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Root ignores permission bits, so the conversion runs in a child that
    // has given them up.
    const int status = AsNobody([&] {
        try {
            qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), kDefaultSizes, 2);
        } catch (const std::exception& e) {
            return std::regex_match(e.what(), std::regex("HRESULT\\(80070005\\) qvl::SaveImageAsIcon helper\\([0-9]+\\)")) ? 0 : 1;
        }
        return 2;
    });
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(status, 0) << "1: another message, 2: no failure, 3: could not drop privileges";
    EXPECT_EQ(ReadFile("cat.ico"), "old icon");
    EXPECT_EQ(FolderEntries(dir_), (std::vector<std::string>{"cat.ico", "cat.png"}));
}

class Loading : public IconWriter {};

TEST_F(Loading, ZeroSizesKeepTheSourceDimension) {
    const qvl::PixelFormat pbgra = qvl::PixelFormat::Pbgra32;
    struct Case {
        std::uint32_t w, h, expectW, expectH;
    };
    for (const Case c : {Case{0, 0, 40, 30}, Case{0, 16, 40, 16}, Case{16, 0, 16, 30}, Case{40, 30, 40, 30},
                         Case{64, 8, 64, 8}}) {
        const auto bitmap = qvl::LoadBitmapFromFile(factory_, W(dir_ / "cat.png"), c.w, c.h, &pbgra, 2);
        EXPECT_EQ(bitmap.width(), c.expectW);
        EXPECT_EQ(bitmap.height(), c.expectH);
        EXPECT_EQ(bitmap.format(), qvl::PixelFormat::Pbgra32);
    }
}

TEST_F(Loading, NonSquareSourceIsStretchedAndConvertedToTheAskedFormat) {
    for (const auto format : {qvl::PixelFormat::Pbgra32, qvl::PixelFormat::Bgra32}) {
        const auto bitmap = qvl::LoadBitmapFromFile(factory_, W(dir_ / "cat.png"), 16, 16, &format, 3);
        ASSERT_EQ(bitmap.format(), format);
        // Left column: opaque red; right column: blue at alpha 127.
        const std::uint8_t* left = bitmap.row(8);
        const std::uint8_t* right = bitmap.row(8) + 15 * 4;
        EXPECT_EQ((std::vector<int>{left[0], left[1], left[2], left[3]}), (std::vector<int>{0, 0, 255, 255}));
        const int blue = format == qvl::PixelFormat::Pbgra32 ? 127 : 255;
        EXPECT_EQ((std::vector<int>{right[0], right[1], right[2], right[3]}), (std::vector<int>{blue, 0, 0, 127}));
    }
}

// Icon names up to the file system's limit of 255 bytes, and paths close to
// the 4096 bytes of PATH_MAX: the temporary file beside the icon has a short
// name of its own, so it fits wherever the icon does.
struct LongName {
    const char* name;
    std::size_t pathBytes;  // of the icon's whole path; 0: a short folder
    std::size_t nameBytes;  // of the icon's name
};

void PrintTo(const LongName& c, std::ostream* os) { *os << c.name; }

class LongNames : public IconWriter, public ::testing::WithParamInterface<LongName> {};

TEST_P(LongNames, ConvertBesideTheSource) {
    const LongName& c = GetParam();
    fs::path folder = dir_ / "in";
    if (c.pathBytes > 0) {
        // Folders of up to 200 bytes, each with its slash, to the exact length.
        const std::size_t base = folder.string().size() + 1 + c.nameBytes;
        ASSERT_GT(c.pathBytes, base + 2);
        for (std::size_t left = c.pathBytes - base; left > 0;) {
            std::size_t part = std::min<std::size_t>(left, 201);
            if (left - part == 1) --part;  // a last folder needs a name
            folder /= std::string(part - 1, 'd');
            left -= part;
        }
    }
    fs::create_directories(folder);
    // CJK characters of three bytes each, then ASCII to the exact length.
    std::string stem;
    while (stem.size() + 3 + 4 <= c.nameBytes) stem += "\xe7\x8c\xab";
    stem.resize(c.nameBytes - 4, 'x');
    const fs::path source = folder / (stem + ".png");
    const fs::path icon = folder / (stem + ".ico");
    fs::copy_file(dir_ / "cat.png", source);
    if (c.pathBytes > 0) {
        ASSERT_EQ(icon.string().size(), c.pathBytes);
    }
    ASSERT_NO_THROW(qvl::SaveImageAsIcon(factory_, W(source), kDefaultSizes, 2));
    EXPECT_TRUE(ParseIcon(ReadFile(icon.string())).ok);
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{stem + ".ico", stem + ".png"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, LongNames,
                         ::testing::Values(LongName{"IconNameOf255Bytes", 0, 255},
                                           LongName{"PathOf4000BytesWithAnIconNameOf255", 4000, 255},
                                           LongName{"PathOf4090Bytes", 4090, 40}),
                         [](const ::testing::TestParamInfo<LongName>& p) { return std::string(p.param.name); });

std::string ModeName(const ::testing::TestParamInfo<int>& p) {
    if (p.param < 0) return "NoOldIcon";
    char octal[16];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(p.param));
    return std::string("Mode") + octal;
}

// The new icon takes the old icon's permission bits; without an old icon it
// has what the umask leaves of 0666, as any new file.
class Permissions : public IconWriter, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        IconWriter::SetUp();
        previousMask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(previousMask_);
        IconWriter::TearDown();
    }
    static int Mode(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return static_cast<int>(st.st_mode & 07777);
    }

private:
    mode_t previousMask_ = 0;
};

TEST_P(Permissions, NewIconTakesTheOldIconsBits) {
    const int old = GetParam();
    if (old >= 0) {
        WriteFile("cat.ico", "old icon");
        ASSERT_EQ(::chmod("cat.ico", static_cast<mode_t>(old)), 0);
    }
    qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), kDefaultSizes, 2);
    EXPECT_TRUE(ParseIcon(ReadFile("cat.ico")).ok);
    EXPECT_EQ(Mode(dir_ / "cat.ico"), old >= 0 ? old : 0644) << std::oct << "old mode " << old;
}

INSTANTIATE_TEST_SUITE_P(Modes, Permissions, ::testing::Values(-1, 0600, 0640, 0604, 0660, 0755, 0200, 02644),
                         ModeName);

// An icon whose owner may not write it is kept, whoever runs the conversion
// (root included): the rule is the mode bits', as Windows keeps a read-only file.
class OwnerReadOnly : public Permissions {};

TEST_P(OwnerReadOnly, IconIsNotReplaced) {
    WriteFile("cat.ico", "old icon");
    ASSERT_EQ(::chmod("cat.ico", static_cast<mode_t>(GetParam())), 0);
    EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), kDefaultSizes, 2); }, "80070005",
                          "qvl::SaveImageAsIcon"));
    EXPECT_EQ(ReadFile("cat.ico"), "old icon");
    EXPECT_EQ(Mode(dir_ / "cat.ico"), GetParam());
    EXPECT_EQ(FolderEntries(dir_), (std::vector<std::string>{"cat.ico", "cat.png"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, OwnerReadOnly, ::testing::Values(0444, 0400, 0464, 0000),
                         ModeName);

// Owner and group carry over where the process may set them (root), and a
// process that may not (anyone else) still replaces the icon, as its own.
TEST_F(Permissions, OwnerAndGroupCarryOverWhereTheyMay) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
    WriteFile("cat.ico", "old icon");
    ASSERT_EQ(::chown("cat.ico", 65534, 65534), 0);
    ASSERT_EQ(::chmod("cat.ico", 0640), 0);
    qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), kDefaultSizes, 2);
    struct stat st {};
    ASSERT_EQ(::lstat("cat.ico", &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Now as nobody, in a folder nobody may write, over root's icon.
    WriteFile("cat.ico", "old icon");
    ASSERT_EQ(::chown("cat.ico", 0, 0), 0);
    ASSERT_EQ(::chmod("cat.ico", 0644), 0);
    fs::permissions(dir_, fs::perms::all);
    const int status = AsNobody([&] {
        try {
            qvl::SaveImageAsIcon(factory_, W(dir_ / "cat.png"), kDefaultSizes, 2);
        } catch (...) {
            return 1;
        }
        return 0;
    });
    fs::permissions(dir_, fs::perms::owner_all);
    ASSERT_EQ(status, 0) << "1: the conversion failed, 3: could not drop privileges";
    ASSERT_EQ(::lstat("cat.ico", &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "the icon is its writer's";
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(ParseIcon(ReadFile("cat.ico")).ok);
}

// A factory whose file streams call `change` once the icon's file is
// complete and flushed, before it takes the icon's name.
class ChangeBeforeRename final : public qvl::test::ForwardingFactory {
public:
    ChangeBeforeRename(qvl::ImagingFactory real, std::function<void()> change)
        : ForwardingFactory(std::move(real)), change_(std::move(change)) {}
    qvl::HRESULT createStream(std::shared_ptr<qvl::iFileStream>& s) override {
        std::shared_ptr<qvl::iFileStream> inner;
        const qvl::HRESULT hr = real_->createStream(inner);
        s = std::make_shared<Stream>(inner, change_);
        return hr;
    }

private:
    struct Stream final : qvl::iFileStream {
        Stream(std::shared_ptr<qvl::iFileStream> s, std::function<void()> c) : inner(std::move(s)), change(std::move(c)) {}
        qvl::HRESULT initializeTemporaryBeside(const std::wstring& t, std::wstring& tmp) override {
            return inner->initializeTemporaryBeside(t, tmp);
        }
        qvl::HRESULT write(const void* d, std::size_t n) override { return inner->write(d, n); }
        qvl::HRESULT seek(std::int64_t m, qvl::SeekOrigin o, std::uint64_t* at) override { return inner->seek(m, o, at); }
        qvl::HRESULT setSize(std::uint64_t n) override { return inner->setSize(n); }
        qvl::HRESULT commit() override {
            const qvl::HRESULT hr = inner->commit();
            change();
            return hr;
        }
        std::shared_ptr<qvl::iFileStream> inner;
        std::function<void()> change;
    };
    std::function<void()> change_;
};

// The icon's folder changes while the icon is written. A folder moved
// still gets its icon (the writer holds the folder, not its path); one that
// can no longer be written fails the icon with a status that says so; and
// either way the folder holds one whole icon, new or older, and nothing else.
struct FolderChange {
    const char* name;
    bool asNobody;  // a change that root's permissions would ignore
    bool ownMount;  // the folder is a file system of its own (a tmpfs)
    // Changes `folder` (moving it to `moved`); false when the system refused.
    std::function<bool(const fs::path& folder, const fs::path& moved)> change;
    bool movesTheFolder;
    const char* status;  // of the failure; "" when the icon is written
};

void PrintTo(const FolderChange& c, std::ostream* os) { *os << c.name; }

class FolderChanges : public IconWriter, public ::testing::WithParamInterface<FolderChange> {
protected:
    // What is wrong afterwards, in words; empty when all is well.
    std::string Convert(const FolderChange& c, const fs::path& folder, const fs::path& moved) {
        std::string problems;
        if (c.ownMount && ::mount("qvl-test", folder.c_str(), "tmpfs", 0, "size=4m") != 0)
            return "cannot mount a tmpfs: " + std::string(std::strerror(errno));
        { std::ofstream(folder / "cat.ico", std::ios::binary) << "old icon"; }
        bool changed = false;
        qvl::ImagingFactory changing =
            std::make_shared<ChangeBeforeRename>(factory_, [&] { changed = c.change(folder, moved); });
        std::string failure;
        try {
            qvl::SaveImageAsIcon(changing, W(dir_ / "cat.png"), W(folder / "cat.ico"), qvl::IconRequest{});
        } catch (const std::exception& e) {
            failure = e.what();
        }
        const bool written = changed ? *c.status == '\0' : true;
        const std::regex expected(written ? std::string() : "HRESULT\\(" + std::string(c.status) + "\\) qvl::SaveImageAsIcon helper\\([0-9]+\\)");
        if (!std::regex_match(failure, expected)) problems += "failure \"" + failure + "\"; ";
        const fs::path holder = changed && c.movesTheFolder ? moved : folder;
        std::error_code error;
        if (!fs::is_directory(holder, error)) return problems;  // nothing left anywhere
        if (FolderEntries(holder) != std::vector<std::string>{"cat.ico"})
            problems += "the folder holds " + ::testing::PrintToString(FolderEntries(holder)) + "; ";
        std::ifstream in(holder / "cat.ico", std::ios::binary);
        const std::string icon((std::istreambuf_iterator<char>(in)), {});
        if (written != ParseIcon(icon).ok || (!written && icon != "old icon")) problems += "the icon is not the one expected; ";
        return problems;
    }
};

TEST_P(FolderChanges, LeaveOneWholeIconAndNothingElse) {
    const FolderChange& c = GetParam();
    const fs::path folder = dir_ / "out", moved = dir_ / "moved";
    fs::create_directory(folder);
    if (c.asNobody) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    // In a child: it gives up root or has a mount of its own, and a change
    // that leaves the folder unusable stays there.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        std::string problems;
        if (c.ownMount && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            problems = "no mount namespace of its own: " + std::string(std::strerror(errno));
        else if (c.asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            problems = "cannot become nobody";
        else
            problems = Convert(c, folder, moved);
        if (::write(pipe[1], problems.data(), problems.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string problems;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) problems.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, error);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(problems, "");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderChanges,
    ::testing::Values(
        FolderChange{"Renamed", false, false, [](const fs::path& f, const fs::path& m) { fs::rename(f, m); return true; },
                     true, ""},
        FolderChange{"RenamedAndALoopInItsPlace", false, false,
                     [](const fs::path& f, const fs::path& m) {
                         fs::rename(f, m);
                         fs::create_symlink(f.filename(), f);
                         return true;
                     },
                     true, ""},
        FolderChange{"Removed", false, false, [](const fs::path& f, const fs::path&) { return fs::remove_all(f) > 0; },
                     false, "80070003"},
        FolderChange{"MadeReadOnly", true, false,
                     [](const fs::path& f, const fs::path&) { return ::chmod(f.c_str(), 0555) == 0; }, false, "80070005"},
        // Refused while a file there is open for writing: then the icon is written.
        FolderChange{"RemountedReadOnly", false, true,
                     [](const fs::path& f, const fs::path&) {
                         return ::mount(nullptr, f.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
                     },
                     false, "80070013"}),
    [](const ::testing::TestParamInfo<FolderChange>& p) { return std::string(p.param.name); });

}  // namespace
