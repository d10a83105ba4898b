// The Windows imaging layer on the real Windows Imaging Component (here
// Wine's): every fixture it can decode converts, the icons read back, and a
// lossless source gives exactly the pixels the Linux build gives.

#include <gtest/gtest.h>
#include <windows.h>
#include <wincodec.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/failure_check.h"
#include "engine/conversionsettings.h"
#include "engine/helper.h"
#include "engine/imaging/wic/com.h"
#include "tests/support/icon_reader.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/scratch_dir.h"
#include "pixel_hash.h"

namespace {

using qvl::test::FailsWith;
using qvl::test::W;

namespace fs = std::filesystem;
using qvl::wic::Com;

// What a batch with the default settings writes.
const std::vector<std::uint32_t> kDefaultSizes = qvl::IconSizesOf(qvl::ConversionSettings().iconSizeFlags);

const fs::path kData = QVL_TEST_DATA;

// Fixtures Wine's component cannot decode, and why. Each still fails
// cleanly, with the component's status, and leaves nothing behind.
const std::map<std::string, std::string> kNotDecodedHere = {
    {"tiff/greyalpha16.tif", "16-bit grey with alpha: unsupported pixel format (88982F80)"},
    {"tiff/quads-jpeg.tif", "JPEG-compressed TIFF: decoding fails (80004005)"},
    {"tiff/rgb-bigtiff.tif", "BigTIFF is not recognised (88982F50)"},
    {"tiff/rgb-planar.tif", "separate colour planes: the frame fails (80004005)"},
    {"tiff/rgba-planar.tif", "separate colour planes: the frame fails (80004005)"},
};

// Lossless fixtures whose pixels Wine's decoders give otherwise than the
// Linux decoders, and how.
const std::map<std::string, std::string> kDecodedOtherwise = {
    {"gif/offset.gif", "a 4x4 image at +2+3 on a 10x8 logical screen: frame 0 is not placed as the Linux decoder places it"},
    {"png/grey16.png", "16 bits reduced to 8 otherwise than by libpng's rounding reduction"},
    {"png/greya16.png", "16 bits reduced to 8 otherwise than by libpng's rounding reduction"},
    {"png/rgb16.png", "16 bits reduced to 8 otherwise than by libpng's rounding reduction"},
    {"png/rgba16.png", "16 bits reduced to 8 otherwise than by libpng's rounding reduction"},
};

// "FIXTURE MODE" -> the three entry hashes the Linux build wrote.
std::map<std::string, std::vector<std::string>> ExpectedHashes() {
    std::map<std::string, std::vector<std::string>> expected;
    std::ifstream in(kData / "expected" / "icon-pixels.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string fixture, mode, hash;
        words >> fixture >> mode;
        auto& hashes = expected[fixture + " " + mode];
        while (words >> hash) hashes.push_back(hash);
    }
    return expected;
}

Com<IWICImagingFactory> RawFactory() {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Com<IWICImagingFactory> factory;
    ::CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                       reinterpret_cast<void**>(factory.put()));
    return factory;
}

// One icon entry read back by the component itself, as straight RGBA.
::testing::AssertionResult DecodeEntry(const std::string& icon, const qvl::test::ReadEntry& entry,
                                       std::string& hash) {
    static const Com<IWICImagingFactory> factory = RawFactory();
    if (!factory) return ::testing::AssertionFailure() << "no imaging factory";
    Com<IWICStream> stream;
    HRESULT hr = factory->CreateStream(stream.put());
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(icon.data())) + entry.imageOffset,
                                          entry.bytesInRes);
    Com<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(hr)) hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnLoad, decoder.put());
    GUID container{};
    if (SUCCEEDED(hr)) hr = decoder->GetContainerFormat(&container);
    if (SUCCEEDED(hr) && !IsEqualGUID(container, GUID_ContainerFormatPng))
        return ::testing::AssertionFailure() << "the entry is not a PNG";
    Com<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.put());
    UINT w = 0, h = 0;
    if (SUCCEEDED(hr)) hr = frame->GetSize(&w, &h);
    Com<IWICFormatConverter> converter;
    if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(converter.put());
    if (SUCCEEDED(hr))
        hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4u);
    if (SUCCEEDED(hr)) hr = converter->CopyPixels(nullptr, w * 4u, static_cast<UINT>(rgba.size()), rgba.data());
    if (FAILED(hr)) return ::testing::AssertionFailure() << "status " << std::hex << static_cast<unsigned long>(hr);
    if (w != entry.pngWidth || h != entry.pngHeight) return ::testing::AssertionFailure() << "size " << w << "x" << h;
    hash = qvl::test::PixelHash(w, h, rgba.data());
    return ::testing::AssertionSuccess();
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> FolderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class EveryFixture : public qvl::test::ScratchDir, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryFixture, ConvertsInEveryModeLikeTheLinuxBuild) {
    const std::string& relative = GetParam();
    qvl::ImagingFactory factory;
    ASSERT_TRUE(qvl::Succeeded(qvl::CreateImagingFactory(factory)));
    const fs::path source = dir_ / fs::path(relative).filename();
    fs::copy_file(kData / relative, source);
    const std::wstring path = source.wstring();
    const std::vector<std::uint32_t> sizes(std::begin(qvl::test::kExpectedSizes), std::end(qvl::test::kExpectedSizes));

    if (kNotDecodedHere.count(relative) != 0) {
        try {
            qvl::SaveImageAsIcon(factory, path, sizes, 2);
            ADD_FAILURE() << "now decodes: take it off the list";
        } catch (const std::exception& e) {
            EXPECT_TRUE(std::regex_match(e.what(), std::regex("HRESULT\\([0-9A-F]{8}\\) qvl::LoadBitmapFromFile helper\\([0-9]+\\)")))
                << e.what();
        }
        EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{source.filename().string()});
        return;
    }

    static const auto expected = ExpectedHashes();
    const bool compare = qvl::test::IsLossless(relative) && kDecodedOtherwise.count(relative) == 0;
    for (std::int32_t mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ASSERT_NO_THROW(qvl::SaveImageAsIcon(factory, path, sizes, mode));
        const std::string bytes = ReadAll(qvl::IconPathFor(path));
        const auto icon = qvl::test::ParseIcon(bytes);
        ASSERT_TRUE(icon.ok);
        ASSERT_EQ(icon.entries.size(), 3u);
        std::vector<std::string> hashes;
        for (std::size_t i = 0; i < icon.entries.size(); ++i) {
            const auto& e = icon.entries[i];
            EXPECT_EQ(e.width, sizes[i]);
            EXPECT_EQ(e.height, sizes[i]);
            EXPECT_EQ(e.planes, 1u);
            EXPECT_EQ(e.bitCount, 32u);
            ASSERT_TRUE(e.isPng);
            EXPECT_EQ(e.pngWidth, sizes[i]);
            EXPECT_EQ(e.pngHeight, sizes[i]);
            EXPECT_EQ(e.bitDepth, 8u);
            EXPECT_EQ(e.colorType, 6u);
            std::string hash;
            ASSERT_TRUE(DecodeEntry(bytes, e, hash));
            hashes.push_back(hash);
        }
        EXPECT_EQ(icon.entries.back().imageOffset + icon.entries.back().bytesInRes, bytes.size());
        if (compare) {
            const auto found = expected.find(relative + " " + std::to_string(mode));
            ASSERT_NE(found, expected.end()) << "no expectation: regenerate tests/data/expected";
            EXPECT_EQ(hashes, found->second) << "pixels differ from the Linux build's";
        }
    }
}

std::string TestName(const ::testing::TestParamInfo<std::string>& p) {
    std::string name = p.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixture, ::testing::ValuesIn(qvl::test::ImageFixtures(kData)), TestName);

TEST(Expectations, CoverEveryLosslessFixture) {
    const auto expected = ExpectedHashes();
    for (const std::string& relative : qvl::test::ImageFixtures(kData)) {
        if (!qvl::test::IsLossless(relative)) continue;
        for (int mode = 0; mode < 4; ++mode)
            EXPECT_EQ(expected.count(relative + " " + std::to_string(mode)), 1u) << relative << " mode " << mode;
    }
}


class WicWriter : public qvl::test::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        ASSERT_TRUE(qvl::Succeeded(qvl::CreateImagingFactory(factory_)));
        fs::copy_file(kData / "icon" / "wide.png", dir_ / "cat.png");
    }
    std::wstring Cat() const { return (dir_ / "cat.png").wstring(); }
    qvl::ImagingFactory factory_;
};

struct BadSource {
    const char* name;
    std::string bytes;  // empty: no file at all
    const char* status;
};

void PrintTo(const BadSource& c, std::ostream* os) { *os << c.name; }

class FailedConversion : public WicWriter, public ::testing::WithParamInterface<BadSource> {};

TEST_P(FailedConversion, NamesTheComponentsStatusAndKeepsTheOlderIcon) {
    fs::remove(dir_ / "cat.png");
    if (!GetParam().bytes.empty()) WriteFile("cat.png", GetParam().bytes);
    WriteFile("cat.ico", "old icon");
    EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(factory_, Cat(), kDefaultSizes, 2); },
                          GetParam().status, "qvl::LoadBitmapFromFile"));
    EXPECT_EQ(ReadFile("cat.ico"), "old icon");
    std::vector<std::string> left{"cat.ico"};
    if (!GetParam().bytes.empty()) left.push_back("cat.png");
    EXPECT_EQ(FolderEntries(dir_), left);
}

INSTANTIATE_TEST_SUITE_P(Sources, FailedConversion,
                         ::testing::Values(BadSource{"Missing", "", "80070002"},
                                           BadSource{"NotAnImage", "plain text, not an image", "88982F50"},
                                           BadSource{"TruncatedPng", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), "[0-9A-F]{8}"},
                                           // Our WebP decoder's status, as on Linux: not the component's.
                                           BadSource{"TruncatedWebp", ReadAll(kData / "webp" / "lossy-truncated.bin"), "88982F60"},
                                           // Over our scan budget, refused before the component decodes it.
                                           BadSource{"JpegOf33ScansOf16384Square",
                                                     qvl::test::ProgressiveGreyJpeg(16384, 16384, 33), "88982F60"}),
                         [](const ::testing::TestParamInfo<BadSource>& p) { return std::string(p.param.name); });

// The source is read before anything is written beside it.
TEST_F(WicWriter, SourceInAMissingFolderFailsAsPathNotFound) {
    const std::wstring path = (dir_ / "absent" / "cat.png").wstring();
    EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(factory_, path, kDefaultSizes, 2); },
                          "80070003", "qvl::LoadBitmapFromFile"));
}

TEST_F(WicWriter, SuccessReplacesAnOlderIconAndLeavesNoTemporaryFile) {
    WriteFile("cat.ico", "old icon");
    qvl::SaveImageAsIcon(factory_, Cat(), kDefaultSizes, 2);
    EXPECT_TRUE(qvl::test::ParseIcon(ReadFile("cat.ico")).ok);
    EXPECT_EQ(FolderEntries(dir_), (std::vector<std::string>{"cat.ico", "cat.png"}));
    EXPECT_EQ(::GetFileAttributesW((dir_ / "cat.ico").wstring().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(WicWriter, ModeOutsideTheTableIsRefusedByOurScaler) {
    EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(factory_, Cat(), kDefaultSizes, 7); },
                          "80070057", "qvl::LoadBitmapFromFile"));
    EXPECT_FALSE(fs::exists(dir_ / "cat.ico"));
}

TEST_F(WicWriter, UnicodePathsWork) {
    const fs::path folder = dir_ / L"写真 ＰＮＧ";
    fs::create_directory(folder);
    fs::copy_file(dir_ / "cat.png", folder / L"猫.png");
    qvl::SaveImageAsIcon(factory_, (folder / L"猫.png").wstring(), kDefaultSizes, 1);
    EXPECT_TRUE(fs::exists(folder / L"猫.ico"));
}

// The component's frame keeps the promises of every decoder's frame: frame 0
// only and once, bad arguments refused without writing, rows as decoded
// whole, in any pieces.
TEST_F(WicWriter, FrameIsTakenOnceAndStreamsItsRowsInPieces) {
    const auto open = [&](std::shared_ptr<qvl::iBitmapSource>& frame) {
        std::shared_ptr<qvl::iBitmapDecoder> decoder;
        ASSERT_TRUE(qvl::Succeeded(factory_->createDecoderFromFilename(Cat(), decoder)));
        EXPECT_EQ(decoder->getFrame(1, frame), qvl::status::frameMissing);
        ASSERT_TRUE(qvl::Succeeded(decoder->getFrame(0, frame)));
        std::shared_ptr<qvl::iBitmapSource> again;
        EXPECT_EQ(decoder->getFrame(0, again), qvl::status::wrongState);
    };
    std::shared_ptr<qvl::iBitmapSource> whole, pieces;
    open(whole);
    open(pieces);
    ASSERT_TRUE(whole && pieces);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(qvl::Succeeded(whole->getSize(w, h)));
    ASSERT_GE(h, 4u);
    const std::size_t stride = std::size_t{w} * 4;
    std::vector<std::uint8_t> expected(stride * h), rows(stride * h, 0xEE);
    ASSERT_TRUE(qvl::Succeeded(whole->copyNextRows(h, expected.data(), stride)));

    EXPECT_EQ(pieces->copyNextRows(1, nullptr, stride), qvl::status::pointer);
    EXPECT_EQ(pieces->copyNextRows(1, rows.data(), stride - 1), qvl::status::invalidArg);
    EXPECT_EQ(pieces->copyNextRows(h + 1, rows.data(), stride), qvl::status::invalidArg);
    EXPECT_EQ(rows[0], 0xEE);
    std::uint32_t y = 0;
    for (std::uint32_t n : {1u, 0u, 2u}) {
        ASSERT_TRUE(qvl::Succeeded(pieces->copyNextRows(n, rows.data() + y * stride, stride)));
        y += n;
    }
    ASSERT_TRUE(qvl::Succeeded(pieces->copyNextRows(h - y, rows.data() + y * stride, stride)));
    EXPECT_EQ(pieces->copyNextRows(0, rows.data(), stride), qvl::status::ok);
    EXPECT_EQ(pieces->copyNextRows(1, rows.data(), stride), qvl::status::invalidArg);
    EXPECT_EQ(rows, expected);
}

// The encoder settles on straight BGRA for our premultiplied request, and
// says so through the in/out format.
TEST_F(WicWriter, EncoderReportsTheFormatItSettledOn) {
    std::shared_ptr<qvl::iFileStream> stream;
    ASSERT_TRUE(qvl::Succeeded(factory_->createStream(stream)));
    std::wstring temporary;
    ASSERT_TRUE(qvl::Succeeded(stream->initializeTemporaryBeside((dir_ / "one.png").wstring(), temporary)));
    std::shared_ptr<qvl::iBitmapEncoder> encoder;
    ASSERT_TRUE(qvl::Succeeded(factory_->createPngEncoder(encoder)));
    ASSERT_TRUE(qvl::Succeeded(encoder->initialize(stream)));
    std::shared_ptr<qvl::iFrameEncode> frame;
    ASSERT_TRUE(qvl::Succeeded(encoder->createNewFrame(frame)));
    ASSERT_TRUE(qvl::Succeeded(frame->initialize()));
    qvl::PixelFormat format = qvl::PixelFormat::Pbgra32;
    ASSERT_TRUE(qvl::Succeeded(frame->setPixelFormat(format)));
    EXPECT_EQ(format, qvl::PixelFormat::Bgra32);
}

// Straight alpha comes out as the Linux encoder writes it: a half-transparent
// blue keeps its full blue.
TEST_F(WicWriter, PremultipliedPixelsAreStoredStraight) {
    const qvl::PixelFormat straight = qvl::PixelFormat::Bgra32;
    const auto bitmap = qvl::LoadBitmapFromFile(factory_, Cat(), 16, 16, &straight, 3);
    const std::uint8_t* right = bitmap.row(8) + 15 * 4;
    EXPECT_EQ((std::vector<int>{right[0], right[1], right[2], right[3]}), (std::vector<int>{255, 0, 0, 127}));
}

// What is not a file on disk is refused before anything reads it: a pipe
// that never writes would otherwise hold the batch for ever. A folder is
// refused as Windows refuses to open one as a file.
struct SpecialSource {
    const char* name;
    const char* status;
};

void PrintTo(const SpecialSource& c, std::ostream* os) { *os << c.name; }

class NotAFileOnDisk : public WicWriter, public ::testing::WithParamInterface<SpecialSource> {};

TEST_P(NotAFileOnDisk, FailsWithItsStatus) {
    const std::string kind = GetParam().name;
    std::wstring source = Cat();
    HANDLE pipe = INVALID_HANDLE_VALUE;
    if (kind == "NamedPipe") {
        source = L"\\\\.\\pipe\\qvl-" + std::to_wstring(::GetCurrentProcessId()) + L"-cat.png";
        pipe = ::CreateNamedPipeW(source.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    } else if (kind == "NulDevice") {
        source = (dir_ / "nul.png").wstring();
    } else {
        fs::remove(dir_ / "cat.png");
        fs::create_directory(dir_ / "cat.png");
    }
    // Should a fault read the pipe, its end is closed after a while, so the
    // test fails rather than hangs.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }) && pipe != INVALID_HANDLE_VALUE)
            ::DisconnectNamedPipe(pipe);
    });
    EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(factory_, source, kDefaultSizes, 2); }, GetParam().status,
                          "qvl::LoadBitmapFromFile"));
    {
        const std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"cat.png"});
}

INSTANTIATE_TEST_SUITE_P(Sources, NotAFileOnDisk,
                         ::testing::Values(SpecialSource{"NamedPipe", "800700DE"}, SpecialSource{"NulDevice", "800700DE"},
                                           SpecialSource{"Folder", "80070005"}),
                         [](const ::testing::TestParamInfo<SpecialSource>& p) { return std::string(p.param.name); });

TEST_F(WicWriter, ReadOnlyIconIsKept) {
    WriteFile("cat.ico", "old icon");
    const std::wstring icon = (dir_ / "cat.ico").wstring();
    ASSERT_TRUE(::SetFileAttributesW(icon.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(FailsWith([&] { qvl::SaveImageAsIcon(factory_, Cat(), kDefaultSizes, 2); }, "80070005",
                          "qvl::SaveImageAsIcon"));
    ::SetFileAttributesW(icon.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadFile("cat.ico"), "old icon");
    EXPECT_EQ(FolderEntries(dir_), (std::vector<std::string>{"cat.ico", "cat.png"}));
}

// The temporary file beside the icon has a short name of its own, so an
// icon name of the full 255 characters converts.
TEST_F(WicWriter, IconNameOf255Characters) {
    const std::wstring stem(251, L'x');
    fs::copy_file(dir_ / "cat.png", dir_ / (stem + L".png"));
    ASSERT_NO_THROW(qvl::SaveImageAsIcon(factory_, (dir_ / (stem + L".png")).wstring(), kDefaultSizes, 2));
    EXPECT_TRUE(qvl::test::ParseIcon(ReadAll(dir_ / (stem + L".ico"))).ok);
}

// What a console handler does as the process ends: the file being written is
// removed although this thread still has it open.
TEST_F(WicWriter, TemporaryFileInHandIsRemovedWhileOpen) {
    std::shared_ptr<qvl::iFileStream> stream;
    ASSERT_TRUE(qvl::Succeeded(factory_->createStream(stream)));
    std::wstring temporary;
    ASSERT_TRUE(qvl::Succeeded(stream->initializeTemporaryBeside((dir_ / "cat.ico").wstring(), temporary)));
    ASSERT_TRUE(qvl::Succeeded(stream->write("half", 4)));
    qvl::RemoveTemporaryFilesInHand();
    stream.reset();
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"cat.png"});
}

// Leftover temporary files: only ours (by name), untouched for over an hour
// and open in no process are removed by a conversion in their folder.
struct Leftover {
    const char* name;
    const wchar_t* file;
    int ageMinutes;
    bool open;    // held by a live writer (here the test)
    bool folder;  // a folder of that name
    bool removed;
};

void PrintTo(const Leftover& c, std::ostream* os) { *os << c.name; }

class LeftoverFile : public WicWriter, public ::testing::WithParamInterface<Leftover> {};

TEST_P(LeftoverFile, IsRemovedOnlyWhenOursStaleAndClosed) {
    const Leftover& c = GetParam();
    const fs::path leftover = dir_ / c.file;
    if (c.folder) {
        fs::create_directory(leftover);
    } else {
        std::ofstream(leftover, std::ios::binary) << "half an icon";
    }
    const HANDLE touch = ::CreateFileW(leftover.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(touch, INVALID_HANDLE_VALUE);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart -= static_cast<ULONGLONG>(c.ageMinutes) * 60 * 10'000'000;
    const FILETIME then{ticks.LowPart, ticks.HighPart};
    ASSERT_TRUE(::SetFileTime(touch, nullptr, nullptr, &then));
    ::CloseHandle(touch);
    // As our own writer holds its file.
    const HANDLE holder = c.open ? ::CreateFileW(leftover.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr)
                                 : INVALID_HANDLE_VALUE;
    ASSERT_EQ(holder != INVALID_HANDLE_VALUE, c.open);
    qvl::SaveImageAsIcon(factory_, Cat(), kDefaultSizes, 2);
    if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
    EXPECT_EQ(!fs::exists(leftover), c.removed);
    EXPECT_TRUE(fs::exists(dir_ / "cat.ico"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftoverFile,
    ::testing::Values(Leftover{"OursTwoDaysOld", L".qvl-0123456789ab.tmp", 2 * 24 * 60, false, false, true},
                      Leftover{"OursTenMinutesOld", L".qvl-0123456789ab.tmp", 10, false, false, false},
                      Leftover{"OursOldButOpen", L".qvl-0123456789ab.tmp", 2 * 24 * 60, true, false, false},
                      Leftover{"OneDigitLong", L".qvl-0123456789abc.tmp", 2 * 24 * 60, false, false, false},
                      Leftover{"AnyTmpFile", L"notes.tmp", 2 * 24 * 60, false, false, false},
                      Leftover{"FolderOfOurName", L".qvl-0123456789ab.tmp", 2 * 24 * 60, false, true, false}),
    [](const ::testing::TestParamInfo<Leftover>& p) { return std::string(p.param.name); });

}  // namespace
