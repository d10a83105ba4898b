#pragma once
// What the engine tests share: paths as the program sees them, and the
// failure message of a conversion checked whole (line left open).

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "foundation/textcodec.h"

namespace qvl::test {

// UTF-8 bytes widened, as the command line and the drop give them.
inline std::wstring W(const std::filesystem::path& p) { return FromUtf8Escaped(p.string()); }

inline ::testing::AssertionResult FailsWith(const std::function<void()>& call, const std::string& status,
                                            const std::string& function) {
    try {
        call();
    } catch (const std::exception& e) {
        const std::regex expected("HRESULT\\(" + status + "\\) " + function + " helper\\([0-9]+\\)");
        if (std::regex_match(e.what(), expected)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "message: " << e.what();
    }
    return ::testing::AssertionFailure() << "no exception";
}

}  // namespace qvl::test
