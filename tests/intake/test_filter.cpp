#include <gtest/gtest.h>

#include "intake/filter.h"

namespace {

struct FilterCase {
    const wchar_t* path;
    bool accepted;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.path); }

class SinglePath : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SinglePath, DecidesByTheTextAfterTheLastDot) {
    EXPECT_EQ(qvl::CanAcceptFiles({GetParam().path}), GetParam().accepted) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SinglePath,
    ::testing::Values(
        FilterCase{L"C:\\images\\Logo.PNG", true}, FilterCase{L"C:\\images\\photo.JPEG", true},
        FilterCase{L"C:\\images\\photo.jpe", true}, FilterCase{L"C:\\images\\scan.TIF", true},
        FilterCase{L"/home/u/a.bmp", true}, FilterCase{L"/home/u/a.gif", true},
        FilterCase{L"/home/u/a.dds", true}, FilterCase{L"/home/u/a.tiff", true},
        FilterCase{L"/home/u/a.jpg", true}, FilterCase{L"C:\\images\\archive.tar.gif", true},
        FilterCase{L"C:\\images\\.bmp", true}, FilterCase{L"C:\\pictures.png", true},
        FilterCase{L"C:\\images\\photo.", false}, FilterCase{L"C:\\images\\photo.jpeg ", false},
        FilterCase{L"C:\\images\\a.jfif", true}, FilterCase{L"C:\\images\\a.WebP", true},
        FilterCase{L"C:\\images\\a.JFIF", true}, FilterCase{L"C:\\images\\a.webp.txt", false},
        FilterCase{L"C:\\images\\a.ico", false}, FilterCase{L"C:\\images\\a.tga", false},
        FilterCase{L"C:\\my.photos\\readme", false},
        // Without a dot the whole path is compared, unfolded.
        FilterCase{L"png", true}, FilterCase{L"PNG", false}, FilterCase{L"C:\\images\\png", false},
        // Fullwidth capitals are not folded.
        FilterCase{L"C:\\images\\a.\xFF30\xFF2E\xFF27", false}, FilterCase{L"", false}));

TEST(FileListFilter, EmptyListIsAccepted) {
    EXPECT_TRUE(qvl::CanAcceptFiles({}));
}

TEST(FileListFilter, OneRefusedPathRefusesTheWholeList) {
    const std::wstring text = L"C:\\notes.txt";
    for (std::size_t at = 0; at < 4; ++at) {
        qvl::FileList files{L"C:\\a.png", L"C:\\b.jpg", L"C:\\c.bmp"};
        files.insert(files.begin() + static_cast<std::ptrdiff_t>(at), text);
        EXPECT_FALSE(qvl::CanAcceptFiles(files)) << "text file at " << at;
    }
    EXPECT_TRUE(qvl::CanAcceptFiles({L"C:\\a.png", L"C:\\b.jpg", L"C:\\c.bmp"}));
}

}  // namespace
