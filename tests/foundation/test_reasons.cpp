// The plain words for each status, read back from the failure messages the
// conversions throw.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <stdexcept>
#include <string>

#include "foundation/failure.h"
#include "foundation/reasons.h"

namespace {

std::string MessageOf(qvl::HRESULT status) {
    try {
        qvl::ThrowHresultError(status, "qvl::LoadBitmapFromFile", "helper", 207);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

// Every row: one per status, a failed status, words that read inside a
// sentence, and the message of that status turned into those words.
TEST(StatusReasons, EveryRowReadsBackFromItsFailureMessage) {
    std::set<std::uint32_t> seen;
    for (const qvl::StatusReason& row : qvl::StatusReasons()) {
        const auto value = static_cast<std::uint32_t>(row.status);
        SCOPED_TRACE(std::to_string(value));
        EXPECT_TRUE(seen.insert(value).second) << "twice in the table";
        EXPECT_TRUE(qvl::Failed(row.status));
        const std::string words = row.words;
        ASSERT_FALSE(words.empty());
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(words.front()))) << words;
        EXPECT_NE(words.back(), '.') << words;
        char code[9];
        std::snprintf(code, sizeof code, "%08X", value);
        EXPECT_EQ(qvl::FailureReason(MessageOf(row.status)), words + " (" + code + ")");
    }
}

TEST(StatusReasons, MessagesOutsideTheTable) {
    struct Case {
        std::string message;
        std::string reason;
    };
    for (const Case& c : {
             Case{MessageOf(qvl::status::componentNotFound), "not an image this program can read (88982F50)"},
             Case{MessageOf(qvl::status::fileNotFound), "no such file (80070002)"},
             Case{MessageOf(qvl::HresultFromWin32(1234)), "a failure this program has no words for (800704D2)"},
             Case{"std::bad_alloc", "std::bad_alloc"},
             Case{"HRESULT() x", "HRESULT() x"},
             Case{"HRESULT(123456789) x", "HRESULT(123456789) x"},
             Case{"HRESULT(88982F50", "HRESULT(88982F50"},
             Case{"HRESULT(1) x", "a failure this program has no words for (00000001)"},
         }) {
        EXPECT_EQ(qvl::FailureReason(c.message), c.reason) << c.message;
    }
}

}  // namespace
