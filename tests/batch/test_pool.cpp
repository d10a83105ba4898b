// Batches converted several files at once: the log, the counts and the icons
// must be those of a run that converts one file after another.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/iconsavedialog.h"
#include "batch/pool.h"
#include "engine/helper.h"
#include "foundation/textcodec.h"
#include "tests/support/batch_fixture.h"
#include "tests/support/forwarding_factory.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using qvl::test::Summary;

// Holds the files of a batch at their opening until the test lets them on,
// and records when each started and when each icon took its place.
class HoldingFactory final : public qvl::test::ForwardingFactory {
public:
    HoldingFactory(qvl::ImagingFactory real, qvl::FileList files)
        : ForwardingFactory(std::move(real)), files_(std::move(files)) {}

    // Files first to last - 1 wait at their opening; release lets all on.
    void hold(std::size_t first, std::size_t last = qvl::kNoEarlier) {
        std::lock_guard<std::mutex> lock(mutex_);
        first_ = first;
        last_ = last;
        changed_.notify_all();
    }
    void release() { hold(0, 0); }
    // Waits until `count` files wait at their opening, or an event is logged
    // that `done` accepts. False if that never comes (the test then fails
    // rather than hangs).
    template <class Done>
    bool waitFor(Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done(held_, events); });
    }

    qvl::HRESULT createDecoderFromFilename(const std::wstring& path, std::shared_ptr<qvl::iBitmapDecoder>& decoder) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const std::size_t index = indexOf(path);
            events.push_back(L"start " + std::to_wstring(index));
            ++held_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(60), [&] { return index < first_ || index >= last_; });
            --held_;
        }
        return real_->createDecoderFromFilename(path, decoder);
    }
    qvl::HRESULT replaceFile(const std::wstring& source, const std::wstring& target) override {
        const qvl::HRESULT result = real_->replaceFile(source, target);
        std::lock_guard<std::mutex> lock(mutex_);
        events.push_back(L"icon " + target);
        changed_.notify_all();
        return result;
    }

    std::vector<std::wstring> events;  // read once the batch is over

private:
    std::size_t indexOf(const std::wstring& path) const {
        return static_cast<std::size_t>(std::distance(files_.begin(), std::find(files_.begin(), files_.end(), path)));
    }
    const qvl::FileList files_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t first_ = 0, last_ = 0;
    std::size_t held_ = 0;
};

class Parallel : public qvl::test::BatchFixture {
protected:
    // "a.png" a copy of wide.png, "a.gif" of a GIF fixture, "x-bad.png" text.
    std::wstring Add(const std::string& name) {
        if (name.find("bad") != std::string::npos) WriteFile(name, "not an image at all");
        else if (name.ends_with(".gif")) fs::copy_file(std::string(QVL_TEST_DATA) + "/gif/quad.gif", dir_ / name);
        else fs::copy_file(std::string(QVL_TEST_DATA) + "/icon/wide.png", dir_ / name);
        return qvl::FromUtf8Escaped((dir_ / name).string());
    }
    std::shared_ptr<HoldingFactory> Hold() {
        holding_ = std::make_shared<HoldingFactory>(impl().factory, impl().files);
        impl().factory = holding_;
        return holding_;
    }
    // Runs the batch while `direct` steers it from this thread.
    template <class Direct>
    int RunDirected(Direct direct) {
        int result = 99;
        std::thread worker([&] { result = impl().work(); });
        impl().attachView(view_);
        direct();
        worker.join();
        return result;
    }
    std::string Bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::shared_ptr<HoldingFactory> holding_;
};

// What one file's lines must be in a batch of `count`: its status, then its
// log line, then the log brought into view.
std::vector<std::wstring> FileCalls(std::size_t k, std::size_t count, const std::wstring& path, const std::wstring& line) {
    return {L"status: converting... (" + std::to_wstring(k + 1) + L" / " + std::to_wstring(count) + L")\n" + path,
            L"log: " + line, L"show last"};
}

struct OrderCase {
    const char* label;
    std::vector<std::string> names;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.label; }

class ParallelOrder : public Parallel,
                      public ::testing::WithParamInterface<std::tuple<OrderCase, std::uint32_t>> {};

// The first file is held until another has become its icon, so files finish
// out of order; the log still reads in drop order, call for call.
TEST_P(ParallelOrder, LogAndCountsAreThoseOfOneFileAfterAnother) {
    const auto& [batch, jobs] = GetParam();
    for (const std::string& name : batch.names) impl().files.push_back(Add(name));
    impl().jobs = jobs;
    auto holding = Hold();
    const bool outOfOrder = jobs > 1;
    if (outOfOrder) holding->hold(0, 1);
    bool gaveUp = false;
    EXPECT_EQ(RunDirected([&] {
                  if (!outOfOrder) return;
                  // Another file's icon is written while the first is still held.
                  gaveUp = !holding->waitFor([](std::size_t, const std::vector<std::wstring>& events) {
                      return std::any_of(events.begin(), events.end(), [](const std::wstring& e) { return e.starts_with(L"icon "); });
                  });
                  holding->release();
              }),
              0);
    EXPECT_FALSE(gaveUp);

    const auto& files = impl().files;
    std::vector<std::wstring> expected = {L"button: Cancel", L"log: convert start", L"log: icon size... x16 x24 x32",
                                          L"log: bitmap interpolation algorithm is bicubic"};
    int succeeded = 0;
    std::set<std::wstring> icons;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const bool bad = batch.names[k].find("bad") != std::string::npos;
        std::wstring line = L"succeeded " + files[k];
        if (bad) {
            // The failure's own words come from the engine; the line is where it belongs.
            const std::size_t at = expected.size() + 1;
            ASSERT_LT(at, view_.calls.size());
            EXPECT_TRUE(view_.calls[at].starts_with(L"log: failed HRESULT(88982F50)")) << qvl::ToUtf8(view_.calls[at]);
            line = view_.calls[at].substr(5);
        } else {
            ++succeeded;
            icons.insert(qvl::IconPathFor(files[k]));
        }
        for (auto& call : FileCalls(k, files.size(), files[k], line)) expected.push_back(call);
    }
    for (const wchar_t* tail : {L"", L"log: completed.", L"disable", L"button: OK", L"enable"})
        expected.push_back(*tail ? std::wstring(tail) : L"status: " + Summary(static_cast<int>(files.size()), succeeded));
    EXPECT_EQ(view_.calls, expected);
    EXPECT_EQ(impl().requestCount, files.size());
    EXPECT_EQ(impl().successCount, static_cast<std::uint32_t>(succeeded));
    for (const auto& icon : icons) EXPECT_TRUE(fs::exists(icon)) << qvl::ToUtf8(icon);
}

const OrderCase kOrderCases[] = {
    {"AllConvert", {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png", "8.png", "9.png", "10.png"}},
    {"FailureFirst", {"0-bad.png", "1.png", "2.png", "3.png", "4.png"}},
    {"FailureInTheMiddle", {"1.png", "2.png", "3.png", "m-bad.png", "4.png", "5.png"}},
    {"FailureLast", {"1.png", "2.png", "3.png", "4.png", "z-bad.png"}},
    {"FailuresEverywhere", {"a.png", "b-bad.png", "c.png", "d-bad.png", "e-bad.png", "f.png", "g-bad.png"}},
    {"SameIconTwice", {"cat.png", "dog.png", "cat.gif", "owl.png", "dog.gif", "owl.gif"}},
};

INSTANTIATE_TEST_SUITE_P(Batches, ParallelOrder,
                         ::testing::Combine(::testing::ValuesIn(kOrderCases), ::testing::Values(1u, 2u, 8u)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).label) + "_jobs" +
                                    std::to_string(std::get<1>(row.param));
                         });

// Entries above 32 px are deflated by our own encoder on the pool's threads,
// which end while the batch runs on: nothing a thread leaves behind when it
// ends may break the rest (a compressor kept per thread once crashed the
// Windows programs as their threads ended).
TEST_F(Parallel, LargeEntriesOnManyThreadsAllConvert) {
    for (int k = 0; k < 40; ++k) impl().files.push_back(Add(std::to_string(k) + ".png"));
    impl().explicitSizes = {16, 48, 256};
    impl().jobs = 8;
    EXPECT_EQ(RunDirected([] {}), 0);
    EXPECT_EQ(impl().successCount, 40u);
    for (const auto& file : impl().files) EXPECT_TRUE(fs::exists(qvl::IconPathFor(file))) << qvl::ToUtf8(file);
}

// Two sources of one icon never convert together: the later starts only once
// the earlier's icon is in place, and the later's icon is the one that stays.
// The icon is the one written: beside the sources, or in one folder for
// sources from different folders.
class ParallelSameIcon : public Parallel, public ::testing::WithParamInterface<bool> {};

TEST_P(ParallelSameIcon, TheLaterSourceOfAnIconRunsAfterTheEarlierAndStands) {
    const bool intoOneFolder = GetParam();
    for (const char* folder : {"ref", "x", "y", "out"}) fs::create_directory(dir_ / folder);
    const std::wstring reference = Add("ref/cat.gif");
    const std::vector<std::uint32_t> sizes = {16, 24, 32};
    qvl::SaveImageAsIcon(impl().factory, reference, sizes, 2);
    const std::vector<const char*> names = intoOneFolder
                                               ? std::vector<const char*>{"x/cat.png", "a.png", "b.png", "y/cat.gif", "c.png"}
                                               : std::vector<const char*>{"cat.png", "a.png", "b.png", "cat.gif", "c.png"};
    for (const char* name : names) impl().files.push_back(Add(name));
    if (intoOneFolder) impl().iconFolder = qvl::FromUtf8Escaped((dir_ / "out").string());
    impl().jobs = 8;
    auto holding = Hold();
    holding->hold(0, 1);
    bool laterStartedEarly = true;
    EXPECT_EQ(RunDirected([&] {
                  // Files start in order: the two before the second cat are done while the
                  // first is held, and the second has not begun.
                  holding->waitFor([&](std::size_t, const std::vector<std::wstring>& events) {
                      laterStartedEarly = std::find(events.begin(), events.end(), L"start 3") != events.end();
                      return laterStartedEarly ||
                             std::count_if(events.begin(), events.end(), [](const std::wstring& e) { return e.starts_with(L"icon "); }) == 2;
                  });
                  holding->release();
              }),
              0);
    EXPECT_FALSE(laterStartedEarly);
    EXPECT_EQ(view_.status, Summary(5, 5));
    // The log names the sources wherever their icons went.
    for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(view_.log[3 + k], L"succeeded " + impl().files[k]);
    const std::wstring icon = impl().iconPathOf(impl().files[0]);
    EXPECT_EQ(icon, impl().iconPathOf(impl().files[3]));
    if (intoOneFolder) {
        EXPECT_EQ(icon, qvl::FromUtf8Escaped((dir_ / "out/cat.ico").string()));
    }
    const auto& events = holding->events;
    const auto firstIcon = std::find(events.begin(), events.end(), L"icon " + icon);
    const auto laterStart = std::find(events.begin(), events.end(), L"start 3");
    ASSERT_NE(firstIcon, events.end());
    EXPECT_LT(firstIcon, laterStart);
    EXPECT_EQ(Bytes(icon), Bytes(qvl::IconPathFor(reference)));
    EXPECT_EQ(fs::exists(dir_ / "x/cat.ico"), false);
}

INSTANTIATE_TEST_SUITE_P(Icons, ParallelSameIcon, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "IntoOneFolder" : "BesideTheSources"; });

// Icons of one key never convert together: names that may be one file on
// either platform share a key, other files do not.
TEST(SameIconKeys, NamesThatMayBeOneFileOnEitherPlatformCountAsOne) {
    const qvl::FileList files = {L"d/cat.png", L"d/dog.png", L"d/cat.bmp", L"D\\CAT.jpg", L"e/cat.png", L"d/dog"};
    const int group[] = {0, 1, 0, 0, 2, 1};  // which of them write one icon
    qvl::SameIconKeys keys;
    std::vector<std::size_t> key;
    for (const std::wstring& file : files) key.push_back(keys.of(qvl::IconPathFor(file)));
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_EQ(key[i] == key[j], group[i] == group[j]) << qvl::ToUtf8(files[j]) << " / " << qvl::ToUtf8(files[i]);
}

// Two names of icons: one file however it is spelled, two files however
// alike they look. "$PWD" stands for the test's folder, absolute.
struct SpellingCase {
    const char* label;
    const wchar_t* earlier;
    const wchar_t* later;
    bool same;
};

void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.label; }

class SameIconKeySpellings : public qvl::test::ScratchDir, public ::testing::WithParamInterface<SpellingCase> {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        fs::create_directories(dir_ / "sub" / "deeper");
#ifndef _WIN32
        fs::create_directory_symlink("sub", dir_ / "link");
        fs::create_directory_symlink("sub/deeper", dir_ / "deep-link");
#endif
    }
    std::wstring Spelled(std::wstring name) const {
        if (name.starts_with(L"$PWD")) name.replace(0, 4, dir_.wstring());
        return name;
    }
};

TEST_P(SameIconKeySpellings, WhatTheNamesPointToDecides) {
    const qvl::FileList icons = {Spelled(GetParam().earlier), Spelled(GetParam().later)};
    qvl::SameIconKeys keys;
    const std::size_t earlier = keys.of(icons[0]);
    EXPECT_EQ(keys.of(icons[1]) == earlier, GetParam().same) << qvl::ToUtf8(icons[0]) << " / " << qvl::ToUtf8(icons[1]);
}

const SpellingCase kSpellingCases[] = {
    {"DotSlash", L"cat.ico", L"./cat.ico", true},
    {"DoubledSeparator", L"cat.ico", L".//cat.ico", true},
    {"Absolute", L"cat.ico", L"$PWD/cat.ico", true},
    {"DotDot", L"sub/cat.ico", L"sub/deeper/../cat.ico", true},
    {"DoubledInside", L"sub/cat.ico", L"sub//./cat.ico", true},
    {"FolderNotThere", L"gone/cat.ico", L"./gone/../gone/cat.ico", true},
    {"FolderNotThereAbsolute", L"gone/cat.ico", L"$PWD/gone/cat.ico", true},
    {"FoldersNotThere", L"gone/away/cat.ico", L"gone/./away//cat.ico", true},
    {"LetterCase", L"sub/Cat.ico", L"sub/cat.ICO", true},
    {"OtherFolder", L"sub/cat.ico", L"cat.ico", false},
    {"OtherFolderNotThere", L"gone/cat.ico", L"sub/cat.ico", false},
    {"OtherName", L"sub/cat.ico", L"sub/dog.ico", false},
    {"UpAndOver", L"sub/cat.ico", L"sub/../cat.ico", false},
#ifdef _WIN32
    {"Backslashes", L"sub\\cat.ico", L"sub/cat.ico", true},
    {"BackslashDotDot", L".\\sub\\deeper\\..\\cat.ico", L"sub/cat.ico", true},
    {"AbsoluteBackslashes", L"$PWD\\SUB\\CAT.ICO", L"sub/cat.ico", true},
    // Windows' file systems fold more than A-Z.
    {"CaseBeyondAscii", L"sub/\u00C4rger.ico", L"sub/\u00E4rger.ico", true},
#else
    {"LinkToTheFolder", L"sub/cat.ico", L"link/cat.ico", true},
    {"LinkThenDotDot", L"sub/cat.ico", L"deep-link/../cat.ico", true},
    {"LinkAbsolute", L"$PWD/link/deeper/cat.ico", L"sub/deeper/cat.ico", true},
    // On Linux a backslash is a character of a name, and a folder's name
    // keeps its case.
    {"BackslashInAName", L"sub\\cat.ico", L"sub/cat.ico", false},
    {"FolderCase", L"sub/cat.ico", L"SUB/cat.ico", false},
    {"CaseBeyondAscii", L"sub/\u00C4rger.ico", L"sub/\u00E4rger.ico", false},
#endif
};

INSTANTIATE_TEST_SUITE_P(Names, SameIconKeySpellings, ::testing::ValuesIn(kSpellingCases),
                         [](const auto& row) { return std::string(row.param.label); });

struct CancelCase {
    std::size_t at;  // the first file held when Cancel is pressed
    std::uint32_t jobs;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << "at " << c.at << ", jobs " << c.jobs; }

class ParallelCancel : public Parallel, public ::testing::WithParamInterface<CancelCase> {};

// Cancel is pressed while every thread holds a file: those files finish and
// are reported in order, no other starts, and the counts add up.
TEST_P(ParallelCancel, FilesInHandFinishNoneStartsAfterThePress) {
    constexpr std::size_t kFiles = 8;
    for (std::size_t k = 0; k < kFiles; ++k) impl().files.push_back(Add(std::to_string(k) + ".png"));
    const auto [at, jobs] = GetParam();
    impl().jobs = jobs;
    auto holding = Hold();
    holding->hold(at);
    const std::size_t inHand = std::min<std::size_t>(jobs, kFiles - at);
    bool gaveUp = false;
    EXPECT_EQ(RunDirected([&] {
                  gaveUp = !holding->waitFor([&](std::size_t held, const auto&) { return held == inHand; });
                  impl().cancelRequested = true;
                  holding->release();
              }),
              0);
    ASSERT_FALSE(gaveUp);
    const std::size_t attempted = at + inHand;
    EXPECT_EQ(view_.status, Summary(kFiles, static_cast<int>(attempted)));
    ASSERT_EQ(view_.log.size(), 3 + attempted + 1);
    for (std::size_t k = 0; k < attempted; ++k) EXPECT_EQ(view_.log[3 + k], L"succeeded " + impl().files[k]);
    EXPECT_EQ(view_.log.back(), L"canceled.");
    for (std::size_t k = 0; k < kFiles; ++k)
        EXPECT_EQ(fs::exists(qvl::IconPathFor(impl().files[k])), k < attempted) << k;
    EXPECT_EQ(holding->events.size(), attempted + attempted);  // a start and an icon each
}

INSTANTIATE_TEST_SUITE_P(Points, ParallelCancel,
                         ::testing::Values(CancelCase{0, 1}, CancelCase{3, 1}, CancelCase{7, 1}, CancelCase{0, 2},
                                           CancelCase{3, 2}, CancelCase{7, 2}, CancelCase{0, 8}, CancelCase{3, 8},
                                           CancelCase{7, 8}),
                         [](const auto& row) {
                             return "at" + std::to_string(row.param.at) + "_jobs" + std::to_string(row.param.jobs);
                         });

}  // namespace
