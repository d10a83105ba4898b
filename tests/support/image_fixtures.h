#pragma once
// Every image fixture the converter accepts, in a stable order.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/textcodec.h"
#include "intake/filter.h"

namespace qvl::test {

inline std::vector<std::filesystem::path> ImageFixtures() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QVL_TEST_DATA)) {
        if (!entry.is_regular_file()) continue;
        const std::wstring name = qvl::FromUtf8Escaped(entry.path().string());
        if (qvl::CanAcceptFiles({name})) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A fixture's path as a test name: letters and digits, the rest '_'.
inline std::string FixtureTestName(const std::filesystem::path& path) {
    std::string name = path.parent_path().filename().string() + "_" + path.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace qvl::test
