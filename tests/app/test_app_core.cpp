#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/centring.h"
#include "app/core/menucommands.h"
#include "app/core/placement.h"
#include "app/core/settingsfolder.h"
#include "app/core/texts.h"
#include "batch/progresstext.h"
#include "foundation/textcodec.h"
#include "tests/support/allocation_meter.h"
#include "tests/support/hostile_profiles.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace qvl::menu;

std::vector<int> Checked(const qvl::ConversionSettings& s) {
    std::vector<int> ids;
    for (const auto& item : qvl::ContextMenuItems())
        if (item.id != 0 && qvl::IsMenuItemChecked(item.id, s)) ids.push_back(item.id);
    return ids;
}

TEST(ContextMenu, ItemsInOrder) {
    std::vector<std::wstring> texts;
    std::vector<int> ids;
    std::vector<bool> radio;
    for (const auto& item : qvl::ContextMenuItems()) {
        texts.push_back(item.text);
        ids.push_back(item.id);
        radio.push_back(item.radio);
    }
    EXPECT_EQ(texts,
              (std::vector<std::wstring>{L"Open images…", L"", L"16x16", L"24x24", L"32x32", L"48x48", L"64x64", L"128x128", L"256x256", L"",
                                         L"Nearest Neighbor", L"Bilinear", L"Bicubic", L"Fant", L"", L"PNG entries",
                                         L"BMP entries", L"", L"Stretch", L"Keep aspect ratio"}));
    EXPECT_EQ(ids, (std::vector<int>{32808, 0, 32792, 32793, 10001, 32804, 32805, 32806, 32807, 0, 32791, 32797, 32798, 32799, 0,
                                     32800, 32801, 0, 32802, 32803}));
    EXPECT_EQ(radio, (std::vector<bool>{false, false, false, false, false, false, false, false, false, false, true, true, true, true,
                                        false, true, true, false, true, true}));
}

TEST(ScaleModes, NamesInTheLogAndOnTheCommandLine) {
    const std::pair<std::int32_t, const wchar_t*> logNames[] = {
        {0, L"nearest neighbor"}, {1, L"bilinear"}, {2, L"bicubic"}, {3, L"fant"}, {4, L""}, {-1, L""}};
    for (const auto& [mode, name] : logNames) EXPECT_EQ(qvl::GetInterpolationModeName(mode), name) << mode;

    const std::pair<const wchar_t*, std::int32_t> words[] = {
        {L"nearest neighbor", 0}, {L"Nearest Neighbor", 0}, {L"NEAREST", 0}, {L"0", 0}, {L"BiLinear", 1},
        {L"1", 1}, {L"bicubic", 2}, {L"2", 2}, {L"Fant", 3}, {L"3", 3},
        // Not names of a mode:
        {L"", -1}, {L"03", -1}, {L"4", -1}, {L"-1", -1}, {L"nearest  neighbor", -1}, {L"fant ", -1},
        {L"near", -1}, {L"lanczos", -1}};
    for (const auto& [word, mode] : words) {
        const qvl::Choice* row = qvl::kScaleModes.byName(word);
        EXPECT_EQ(row != nullptr ? row->value : -1, mode) << qvl::ToUtf8(word);
    }
}

TEST(Centring, OnAnAreaAsBothShellsPlaceTheirWindows) {
    struct Case {
        qvl::ScreenArea area;
        int width, height;
        int x, y;
    };
    const Case cases[] = {
        {{0, 0, 1024, 768}, 200, 100, 412, 334},
        {{0, 0, 1025, 769}, 200, 100, 412, 334},   // the odd pixel goes right and down
        {{40, 30, 600, 420}, 311, 178, 184, 151},  // an owner away from the corner
        {{-500, -20, 300, 200}, 100, 50, -400, 55},
        {{0, 0, 300, 200}, 401, 301, -50, -50},    // larger than the area
    };
    for (const Case& c : cases) {
        const qvl::ScreenPoint at = qvl::CentredOn(c.area, c.width, c.height);
        EXPECT_EQ(at.x, c.x) << c.area.left << "," << c.area.top << " " << c.width;
        EXPECT_EQ(at.y, c.y) << c.area.left << "," << c.area.top << " " << c.height;
    }
}

// However many names are refused, the box lists a screenful, each on one
// line with its control characters escaped as the log shows them.
TEST(RefusedFilesBox, ListsAtMostFifteenEscapedNames) {
    qvl::FileList refused = {L"a\nb.txt", L"\x1b[31mred.txt"};
    std::wstring text = qvl::texts::RefusedFilesMessage(refused);
    EXPECT_EQ(text, std::wstring(qvl::texts::kRefusedFiles) + L"\na\\nb.txt\n\\x1B[31mred.txt");
    for (int i = 0; i < 100000; ++i) refused.push_back(L"x" + std::to_wstring(i) + L".txt");
    text = qvl::texts::RefusedFilesMessage(refused);
    EXPECT_EQ(std::count(text.begin(), text.end(), L'\n'), 16);
    EXPECT_TRUE(text.ends_with(L"\nx12.txt\n… and 99987 more")) << qvl::ToUtf8(text);
}

TEST(OpenImages, PatternsAreTheAcceptedExtensions) {
    EXPECT_EQ(qvl::texts::ImagePatterns(L";"),
              L"*.bmp;*.gif;*.png;*.dds;*.tiff;*.tif;*.jpeg;*.jpe;*.jpg;*.jfif;*.webp");
}

TEST(ProgressTexts, CountEstimateAndQueue) {
    EXPECT_EQ(qvl::ProgressCountText(12, 500), L"12 of 500");
    struct Case {
        double elapsed;
        std::uint32_t reported, requested;
        std::wstring text;
    };
    const Case cases[] = {
        {1.9, 100, 500, L""},  // too early to say
        {5.0, 0, 500, L""},    // nothing to go by
        {5.0, 500, 500, L""},  // done
        {2.0, 100, 101, L"about 5 s left"},
        {2.0, 10, 200, L"about 40 s left"},  // 38 s, up to the next 5
        {10.0, 10, 200, L"about 4 min left"},  // 190 s
        {60.0, 10, 1000, L"about 1 h 39 min left"},  // 5940 s
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvl::TimeLeftText(c.elapsed, c.reported, c.requested), c.text) << c.elapsed << " " << c.reported;
    EXPECT_EQ(qvl::ProgressCaption(L"quorvel", 0), L"quorvel");
    EXPECT_EQ(qvl::ProgressCaption(L"quorvel", 1), L"quorvel - 1 list waiting");
    EXPECT_EQ(qvl::ProgressCaption(L"quorvel", 3), L"quorvel - 3 lists waiting");
}

TEST(ContextMenu, ChecksFollowTheSettingsThroughEachCommand) {
    qvl::ConversionSettings s;
    EXPECT_EQ(Checked(s), (std::vector<int>{kSize16, kSize24, kSize32, kBicubic, kPngEntries, kStretch}));
    struct Step {
        int command;
        std::vector<int> checked;
    };
    const Step steps[] = {
        {kSize24, {kSize16, kSize32, kBicubic, kPngEntries, kStretch}},
        {kSize16, {kSize32, kBicubic, kPngEntries, kStretch}},
        {kSize32, {kBicubic, kPngEntries, kStretch}},  // every size may be off
        {kFant, {kFant, kPngEntries, kStretch}},
        {kFant, {kFant, kPngEntries, kStretch}},  // choosing the checked mode again keeps it
        {kNearestNeighbor, {kNearestNeighbor, kPngEntries, kStretch}},
        {kSize16, {kSize16, kNearestNeighbor, kPngEntries, kStretch}},
        {kBilinear, {kSize16, kBilinear, kPngEntries, kStretch}},
        {kSize256, {kSize16, kSize256, kBilinear, kPngEntries, kStretch}},
        {kSize48, {kSize16, kSize48, kSize256, kBilinear, kPngEntries, kStretch}},
        {kSize128, {kSize16, kSize48, kSize128, kSize256, kBilinear, kPngEntries, kStretch}},
        {kSize64, {kSize16, kSize48, kSize64, kSize128, kSize256, kBilinear, kPngEntries, kStretch}},
        {kSize48, {kSize16, kSize64, kSize128, kSize256, kBilinear, kPngEntries, kStretch}},
        {kBmpEntries, {kSize16, kSize64, kSize128, kSize256, kBilinear, kBmpEntries, kStretch}},
        {kBmpEntries, {kSize16, kSize64, kSize128, kSize256, kBilinear, kBmpEntries, kStretch}},
        {kKeepAspectRatio, {kSize16, kSize64, kSize128, kSize256, kBilinear, kBmpEntries, kKeepAspectRatio}},
        {kPngEntries, {kSize16, kSize64, kSize128, kSize256, kBilinear, kPngEntries, kKeepAspectRatio}},
        {kStretch, {kSize16, kSize64, kSize128, kSize256, kBilinear, kPngEntries, kStretch}},
    };
    for (const Step& step : steps) {
        EXPECT_TRUE(qvl::ApplyMenuCommand(step.command, s));
        EXPECT_EQ(Checked(s), step.checked) << "after " << step.command;
    }
    // The radio items set the values the worker takes.
    EXPECT_TRUE(qvl::ApplyMenuCommand(kBmpEntries, s));
    EXPECT_TRUE(qvl::ApplyMenuCommand(kKeepAspectRatio, s));
    EXPECT_EQ(s.entryFormat, static_cast<std::int32_t>(qvl::EntryFormat::Bmp));
    EXPECT_EQ(s.fit, static_cast<std::int32_t>(qvl::Fit::Pad));
    EXPECT_FALSE(qvl::ApplyMenuCommand(kAbout, s));
    EXPECT_FALSE(qvl::ApplyMenuCommand(12345, s));
}

TEST(ContextMenu, ModeOutsideTheTableChecksNoInterpolationItem) {
    qvl::ConversionSettings s;
    s.interpolationMode = 7;
    EXPECT_EQ(Checked(s), (std::vector<int>{kSize16, kSize24, kSize32, kPngEntries, kStretch}));
    qvl::ApplyMenuCommand(kBicubic, s);
    EXPECT_EQ(s.interpolationMode, 2);
}

TEST(DefaultClientSize, ScaledUpByTheDpi) {
    struct Case {
        float scale;
        int w, h;
    };
    for (const Case c : {Case{1.0f, 320, 240}, Case{1.25f, 400, 300}, Case{1.5f, 480, 360}, Case{2.0f, 640, 480}}) {
        const auto size = qvl::DefaultClientSize(c.scale, c.scale);
        EXPECT_EQ(size.width, c.w) << c.scale;
        EXPECT_EQ(size.height, c.h) << c.scale;
    }
}

// Three lines of 10 that wrap into more as the page narrows: the narrowest
// page is the one at twice the rows, with a quarter line clear round it.
TEST(LeastHintPage, NarrowsToTwiceTheRowsAndNoFurther) {
    const auto heightAt = [](int width) { return 10 * ((900 + width - 1) / width); };
    const qvl::ClientSize least = qvl::LeastHintPage(300, 30, 10, heightAt);
    EXPECT_EQ(least.width, 150 + 2 * 3);
    EXPECT_EQ(least.height, 60 + 2 * 3);
}

TEST(PlaceOnScreens, ARestoredWindowLandsOnAScreenThatExists) {
    using R = qvl::WindowRect;
    const std::vector<R> one{{0, 0, 1600, 1000}};
    // Side by side, the right one taller and starting higher.
    const std::vector<R> two{{0, 0, 1600, 1000}, {1600, -200, 3520, 1000}};
    struct Case {
        const char* what;
        R saved;
        const std::vector<R>* areas;
        R placed;
    };
    const Case cases[] = {
        {"wholly on the screen: kept", {100, 100, 420, 340}, &one, {100, 100, 420, 340}},
        {"half over the right edge: kept", {1400, 100, 1800, 400}, &one, {1400, 100, 1800, 400}},
        {"its corner left on screen: moved in", {1538, 986, 1900, 1286}, &one, {1238, 700, 1600, 1000}},
        {"caption above the top: moved down", {100, -20, 420, 220}, &one, {100, 0, 420, 240}},
        {"beyond every screen: onto the nearest", {2400, 300, 2720, 540}, &one, {1280, 300, 1600, 540}},
        {"far off to the left and up", {-90000, -90000, -89680, -89760}, &one, {0, 0, 320, 240}},
        {"larger than the screen: shrunk", {-100, -100, 2000, 1500}, &one, {0, 0, 1600, 1000}},
        {"on the second screen: kept", {2000, -150, 2400, 200}, &two, {2000, -150, 2400, 200}},
        {"across both, mostly on the second: kept", {1500, -100, 1900, 200}, &two, {1500, -100, 1900, 200}},
        {"across both, caption on neither: onto the one it overlaps most", {1450, -150, 1650, 150}, &two,
         {1400, 0, 1600, 300}},
        {"where a screen was removed: onto the one left", {2000, 100, 2400, 400}, &one, {1200, 100, 1600, 400}},
        {"extreme record values", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, &one, {0, 0, 1600, 1000}},
    };
    for (const Case& c : cases) {
        const R got = qvl::PlaceOnScreens(c.saved, *c.areas, 24);
        EXPECT_EQ((std::vector<int>{got.left, got.top, got.right, got.bottom}),
                  (std::vector<int>{c.placed.left, c.placed.top, c.placed.right, c.placed.bottom}))
            << c.what;
    }
    // No screen known, or a window without area: left as it is.
    EXPECT_EQ(qvl::PlaceOnScreens({2400, 0, 2720, 240}, {}, 24).left, 2400);
    EXPECT_EQ(qvl::PlaceOnScreens({2400, 0, 2400, 240}, one, 24).left, 2400);
}

using Placement = qvl::test::ScratchDir;

TEST_F(Placement, RecordIsTheFortyFourByteStructWithChecksum) {
    qvl::WindowPlacement p;
    p.showCmd = 3;  // closed maximised
    p.normal = {100, 50, 420, 290};
    qvl::SaveWindowPlacement(p);
    const std::string text = ReadFile("quorvel.ini");
    // length 44, flags 0, showCmd 3, min 0,0, max -1,-1, then the normal rectangle; the
    // checksum 0x85 is the low byte of the sum of the 44 bytes (0x985).
    EXPECT_EQ(text,
              "[Window]\r\nPlacement="
              "2C000000" "00000000" "03000000" "00000000" "00000000" "FFFFFFFF" "FFFFFFFF"
              "64000000" "32000000" "A4010000" "22010000" "85\r\n");
    qvl::WindowPlacement back;
    ASSERT_TRUE(qvl::LoadWindowPlacement(back));
    EXPECT_EQ(back.normal.left, 100);
    EXPECT_EQ(back.normal.bottom, 290);
    EXPECT_EQ(back.showCmd, 3u);
}

TEST_F(Placement, MissingOrDamagedRecordReadsAsNone) {
    qvl::WindowPlacement p;
    EXPECT_FALSE(qvl::LoadWindowPlacement(p));
    WriteFile("quorvel.ini", "[Window]\nPlacement=2C00\n");
    EXPECT_FALSE(qvl::LoadWindowPlacement(p));
}

TEST_F(Placement, BothFilesGoInTheFolderGiven) {
    std::filesystem::create_directory("config");
    qvl::WindowPlacement p;
    p.normal = {1, 2, 300, 400};
    qvl::SaveWindowPlacement(p, L"config");
    qvl::ConversionSettings s;
    s.interpolationMode = 0;
    s.save(L"config");
    EXPECT_TRUE(std::filesystem::is_regular_file("config/quorvel.ini"));
    EXPECT_TRUE(std::filesystem::is_regular_file("config/settings.ini"));
    EXPECT_FALSE(std::filesystem::exists("quorvel.ini"));
    EXPECT_FALSE(std::filesystem::exists("settings.ini"));

    qvl::WindowPlacement back;
    EXPECT_FALSE(qvl::LoadWindowPlacement(back));
    ASSERT_TRUE(qvl::LoadWindowPlacement(back, L"config"));
    EXPECT_EQ(back.normal.bottom, 400);
    qvl::ConversionSettings t;
    EXPECT_EQ(t.load(L"config"), qvl::profile::FileState::read);
    EXPECT_EQ(t.interpolationMode, 0);
}

// The current folder wins when it holds either file already; otherwise the
// user's own folder, whatever that holds.
TEST_F(Placement, SettingsStayInTheCurrentFolderOnlyWhenItHoldsThem) {
    for (const char* name : {"settings.ini", "quorvel.ini"}) {
        EXPECT_EQ(qvl::ChooseSettingsFolder(L"user"), L"user");
        WriteFile(name, "");
        EXPECT_EQ(qvl::ChooseSettingsFolder(L"user"), qvl::profile::kCurrentFolder) << name;
        std::filesystem::remove(name);
    }
}

// A settings.ini or quorvel.ini that is not a file of ours: nothing hangs,
// nothing holds more than the file would, a refused file reads as absent
// (the defaults) and a save leaves it as it was; a regular file within the
// limit is read and written like any other.
class HostileProfileFile : public qvl::test::ScratchDir,
                           public ::testing::WithParamInterface<qvl::test::HostileProfile> {
protected:
    // A few small objects beside the file's own bytes.
    static constexpr std::size_t kSlack = 4096;

    bool refused() const { return GetParam().state != qvl::profile::FileState::read; }

    // What is at `name`: its type, and where it links to or what it holds.
    static std::string Look(const std::string& name) {
        namespace fs = std::filesystem;
        const auto status = fs::symlink_status(name);
        std::string look = std::to_string(static_cast<int>(status.type()));
        if (fs::is_symlink(status)) look += " -> " + fs::read_symlink(name).string();
        if (fs::is_regular_file(status)) look += " " + ReadFile(name);
        return look;
    }

    // Runs `work` with the hang guard, checking that it held at most
    // `copies` times the largest file that is read (a load holds the file,
    // a save the file and its new text), and nothing for a refused file.
    template <typename Work>
    void Run(const std::string& name, std::size_t copies, Work&& work) {
        bool hung = false;
        const std::size_t peak = qvl::test::WithoutHanging(name, [&] {
            const qvl::test::AllocationMeter meter;
            work();
            return meter.peakBytes();
        }, hung);
        EXPECT_FALSE(hung) << "blocked on " << name;
        EXPECT_LE(peak, (refused() ? 0 : copies * qvl::profile::kMaxFileBytes) + kSlack);
    }
};

TEST_P(HostileProfileFile, Settings) {
    GetParam().make("settings.ini");
    const std::string before = Look("settings.ini");
    qvl::ConversionSettings s;
    qvl::profile::FileState state{};
    Run("settings.ini", 1, [&] { state = s.load(); });
    EXPECT_EQ(state, GetParam().state);
    EXPECT_EQ(s.iconSizeFlags.storage()[0], refused() ? 0x07 : 0x02);
    EXPECT_EQ(s.interpolationMode, refused() ? 2 : 0);

    s.interpolationMode = 3;
    Run("settings.ini", 3, [&] { s.save(); });
    if (refused()) {
        EXPECT_EQ(Look("settings.ini"), before);
    } else {
        qvl::ConversionSettings back;
        back.load();
        EXPECT_EQ(back.interpolationMode, 3);
        EXPECT_EQ(back.iconSizeFlags.storage()[0], 0x02);
    }
}

TEST_P(HostileProfileFile, Placement) {
    GetParam().make("quorvel.ini");
    const std::string before = Look("quorvel.ini");
    qvl::WindowPlacement p;
    bool loaded = false;
    Run("quorvel.ini", 1, [&] { loaded = qvl::LoadWindowPlacement(p); });
    EXPECT_EQ(loaded, !refused());
    EXPECT_EQ(p.normal.right, refused() ? 0 : 420);

    p.normal.right = 421;
    Run("quorvel.ini", 3, [&] { qvl::SaveWindowPlacement(p); });
    if (refused()) {
        EXPECT_EQ(Look("quorvel.ini"), before);
    } else {
        qvl::WindowPlacement back;
        ASSERT_TRUE(qvl::LoadWindowPlacement(back));
        EXPECT_EQ(back.normal.right, 421);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileProfileFile, ::testing::ValuesIn(qvl::test::HostileProfiles()),
                         [](const ::testing::TestParamInfo<qvl::test::HostileProfile>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
