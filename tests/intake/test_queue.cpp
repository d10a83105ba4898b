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
    EXPECT_FALSE(queue.push({L"b.png", L"c.png"}));  // one drain is already scheduled

    // The drain runs the first batch...
    ASSERT_EQ(queue.take(), FileList{L"a.png"});
    EXPECT_TRUE(queue.busy());
    // ...a list handed in meanwhile schedules nothing more...
    EXPECT_FALSE(queue.push({L"d.png"}));
    // ...and a drain reached from inside the batch's modal loop takes nothing.
    EXPECT_EQ(queue.take(), std::nullopt);
    EXPECT_EQ(queue.waiting(), 2u);

    queue.finish();
    ASSERT_EQ(queue.take(), (FileList{L"b.png", L"c.png"}));
    queue.finish();
    ASSERT_EQ(queue.take(), FileList{L"d.png"});
    queue.finish();
    EXPECT_EQ(queue.take(), std::nullopt);
    EXPECT_FALSE(queue.busy());
    // Idle and drained: the next list asks for a drain again.
    EXPECT_TRUE(queue.push({L"e.png"}));
}

// The shells' drain: every list in order, one at a time; a batch that throws
// ends only its own list, and a drain reached from inside a batch takes none.
TEST(IntakeQueue, DrainRunsEachListOnceAndSurvivesAFailingBatch) {
    IntakeQueue queue;
    queue.push({L"a.png"});
    queue.push({L"bad.png"});
    queue.push({L"c.png"});
    std::vector<FileList> ran;
    queue.drain([&](const FileList& files) {
        ran.push_back(files);
        queue.drain([&](const FileList& inner) { ran.push_back(inner); });  // nested: nothing
        if (files == FileList{L"bad.png"}) throw std::runtime_error("batch failed");
    });
    EXPECT_EQ(ran, (std::vector<FileList>{{L"a.png"}, {L"bad.png"}, {L"c.png"}}));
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

TEST(Handover, RefusedFilesNamesOnlyTheOnesTheFilterRefuses) {
    EXPECT_EQ(qvl::RefusedFiles({L"a.png", L"notes.txt", L"b.gif", L"noext"}), (FileList{L"notes.txt", L"noext"}));
    EXPECT_TRUE(qvl::RefusedFiles({L"a.png"}).empty());
}

}  // namespace
