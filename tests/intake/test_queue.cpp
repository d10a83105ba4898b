// The one intake queue and the text forms of a handed-over list.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "intake/handover.h"
#include "intake/queue.h"

namespace {

using qvl::FileList;
using qvl::IntakeQueue;

TEST(IntakeQueue, AsksForOneDrainAndGivesListsInOrderOneBatchAtATime) {
    IntakeQueue queue;
    EXPECT_TRUE(queue.push({L"a.png"}));

    // The drain runs the first batch...
    ASSERT_EQ(queue.take(), FileList{L"a.png"});
    EXPECT_TRUE(queue.busy());
    // ...a list handed in meanwhile schedules nothing more...
    EXPECT_FALSE(queue.push({L"b.png", L"c.png"}));
    EXPECT_FALSE(queue.push({L"d.png"}));
    // ...and a drain reached from inside the batch's modal loop takes nothing.
    EXPECT_EQ(queue.take(), std::nullopt);
    EXPECT_EQ(queue.waiting(), 2u);

    // What waited goes as the next batch, in order.
    queue.finish();
    ASSERT_EQ(queue.take(), (FileList{L"b.png", L"c.png", L"d.png"}));
    queue.finish();
    EXPECT_EQ(queue.take(), std::nullopt);
    EXPECT_FALSE(queue.busy());
    // Idle and drained: the next list asks for a drain again.
    EXPECT_TRUE(queue.push({L"e.png"}));
}

// Lists that wait together make one batch, but one with a name the filter
// refuses stays alone, on either side, so its refusal costs no other list.
TEST(IntakeQueue, WaitingListsGoTogetherUnlessOneHoldsARefusedName) {
    struct Case {
        const char* label;
        std::vector<FileList> pushed;
        std::vector<FileList> batches;
    };
    const Case cases[] = {
        {"all taken", {{L"a.png"}, {L"b.png"}, {L"c.jpg", L"d.gif"}}, {{L"a.png", L"b.png", L"c.jpg", L"d.gif"}}},
        {"refused first", {{L"x.txt", L"a.png"}, {L"b.png"}, {L"c.png"}}, {{L"x.txt", L"a.png"}, {L"b.png", L"c.png"}}},
        {"refused between", {{L"a.png"}, {L"x.txt"}, {L"b.png"}}, {{L"a.png"}, {L"x.txt"}, {L"b.png"}}},
        {"refused last", {{L"a.png"}, {L"b.png"}, {L"x.txt"}}, {{L"a.png", L"b.png"}, {L"x.txt"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IntakeQueue queue;
        for (const FileList& list : c.pushed) queue.push(list);
        std::vector<FileList> ran;
        queue.drain([&](const FileList& files) { ran.push_back(files); });
        EXPECT_EQ(ran, c.batches);
    }
}

// The shells' drain: every list in order; a batch that throws ends only its
// own list, and a drain reached from inside a batch takes none.
TEST(IntakeQueue, DrainRunsEachListOnceAndSurvivesAFailingBatch) {
    IntakeQueue queue;
    queue.push({L"a.png"});
    std::vector<FileList> ran;
    queue.drain([&](const FileList& files) {
        ran.push_back(files);
        // Handed in during the first batch: the next one, after a failing one.
        if (ran.size() == 1) {
            queue.push({L"bad.txt"});
            queue.push({L"c.png"});
        }
        queue.drain([&](const FileList& inner) { ran.push_back(inner); });  // nested: nothing
        if (files == FileList{L"bad.txt"}) throw std::runtime_error("batch failed");
    });
    EXPECT_EQ(ran, (std::vector<FileList>{{L"a.png"}, {L"bad.txt"}, {L"c.png"}}));
    EXPECT_FALSE(queue.busy());
    EXPECT_EQ(queue.waiting(), 0u);
}

TEST(Handover, ArgumentsAreFilesAndTheFirstDoubleDashEndsTheOptions) {
    struct Case {
        std::vector<std::wstring> arguments;
        FileList files;
    };
    const Case cases[] = {
        {{}, {}},
        {{L"a.png", L"b c.jpg"}, {L"a.png", L"b c.jpg"}},
        {{L"--", L"-x.png", L"--"}, {L"-x.png", L"--"}},
        {{L"-x.png", L"--", L"y.png"}, {L"-x.png", L"y.png"}},
    };
    for (const Case& c : cases) EXPECT_EQ(qvl::FilesFromArguments(c.arguments), c.files);
}

TEST(Handover, AJoinedListSplitsBackAndAMalformedBlockIsRefused) {
    const FileList files = {L"/home/u/夕焼け 1.png", L"C:\\a\nb.gif"};
    EXPECT_EQ(qvl::SplitFileList(qvl::JoinFileList(files)), files);
    EXPECT_EQ(qvl::SplitFileList(std::wstring()), FileList{});
    for (const std::wstring& bad : {std::wstring(L"a.png"), std::wstring(L"a.png\0\0", 7), std::wstring(L"\0", 1)})
        EXPECT_EQ(qvl::SplitFileList(bad), std::nullopt);
}

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Which names mean one file wherever the window runs: each platform's rule.
TEST(Handover, AbsoluteNamesAreThePlatformsOwn) {
    struct Case {
        const wchar_t* name;
        bool posix, windows;
    };
    const Case cases[] = {
        {L"/home/u/a.png", true, false},  // on Windows relative to the current drive
        {L"a.png", false, false},
        {L"./a.png", false, false},
        {L"", false, false},
        {L"C:\\a.png", false, true},  // on Linux a name in the current folder
        {L"c:/a.png", false, true},
        {L"C:a.png", false, false},  // relative to drive C's current folder
        {L"\\\\server\\share\\a.png", false, true},
        {L"\\\\?\\C:\\a.png", false, true},
        {L"\\a.png", false, false},
        {L"1:\\a.png", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvl::IsAbsoluteName(c.name), kWindows ? c.windows : c.posix) << testing::PrintToString(c.name);
}

// Every block a second start may send gets an answer: taken with its
// names, or the reason it is refused, and then no names.
TEST(Handover, EveryBlockIsTakenOrRefusedWithItsReason) {
    using qvl::HandOverAnswer;
    const std::wstring a = kWindows ? L"C:\\夕焼け 1.png" : L"/home/u/夕焼け 1.png";
    const std::wstring b = kWindows ? L"\\\\nas\\p\\b.gif" : L"/b.gif";
    const std::wstring nul(1, L'\0');
    struct Case {
        std::wstring block;
        HandOverAnswer answer;
        FileList files;
    };
    const Case cases[] = {
        {a + nul + b + nul, HandOverAnswer::kTaken, {a, b}},
        {a + nul, HandOverAnswer::kTaken, {a}},
        {std::wstring(), HandOverAnswer::kEmpty, {}},
        {a, HandOverAnswer::kMalformed, {}},                          // no final NUL
        {a + nul + nul, HandOverAnswer::kMalformed, {}},              // an empty name
        {nul, HandOverAnswer::kMalformed, {}},
        {a + nul + L"b.gif" + nul, HandOverAnswer::kRelativeName, {}},  // one relative name refuses all
        {a + nul + std::wstring(qvl::kMaxHandOverBytes / sizeof(wchar_t), L'x'), HandOverAnswer::kTooLarge, {}},
    };
    for (const Case& c : cases) {
        FileList files = {L"left over"};
        EXPECT_EQ(qvl::ReadHandedOverBlock(c.block, files), c.answer) << testing::PrintToString(c.block.substr(0, 40));
        EXPECT_EQ(files, c.files);
    }
    // At the bound exactly it is still read.
    std::wstring longest = a + nul;
    longest.insert(longest.size() - 4 - 1, qvl::kMaxHandOverBytes / sizeof(wchar_t) - longest.size(), L'x');
    FileList files;
    EXPECT_EQ(qvl::ReadHandedOverBlock(longest, files), HandOverAnswer::kTaken);
    EXPECT_EQ(files.size(), 1u);
}

TEST(Handover, RefusedFilesNamesOnlyTheOnesTheFilterRefuses) {
    EXPECT_EQ(qvl::RefusedFiles({L"a.png", L"notes.txt", L"b.gif", L"noext"}), (FileList{L"notes.txt", L"noext"}));
    EXPECT_TRUE(qvl::RefusedFiles({L"a.png"}).empty());
}

}  // namespace
