// Windows' own icon loader (user32, here Wine's) reads every entry of our PNG
// and BMP icons at its size, with the colours we wrote.

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "engine/icon.h"
#include "tests/support/reader_icons.h"
#include "tests/support/scratch_dir.h"

namespace {

using qvl::test::ReaderRgba;

// The entry of `size` as the loader gives it: straight R, G, B, A, top-down;
// empty when it cannot.
std::vector<ReaderRgba> LoadEntry(const std::wstring& path, int size) {
    std::vector<ReaderRgba> pixels;
    const auto icon = static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
    if (icon == nullptr) return pixels;
    ICONINFO info{};
    if (GetIconInfo(icon, &info) && info.hbmColor != nullptr) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = size;
        bi.bmiHeader.biHeight = -size;  // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        BITMAP bm{};
        GetObjectW(info.hbmColor, sizeof bm, &bm);
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(size) * size * 4);
        const HDC dc = GetDC(nullptr);
        if (bm.bmWidth == size && bm.bmHeight == size &&
            GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(size), bgra.data(), &bi, DIB_RGB_COLORS) == size) {
            for (std::size_t i = 0; i < bgra.size(); i += 4) pixels.push_back({bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]});
        }
        ReleaseDC(nullptr, dc);
    }
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    return pixels;
}

class User32Reads : public qvl::test::ScratchDir {};

TEST_F(User32Reads, EveryEntryOfPngAndBmpIcons) {
    const std::vector<std::uint32_t> sizes(std::begin(qvl::kWindowsIconSizes), std::end(qvl::kWindowsIconSizes));
    for (const qvl::EntryFormat format : {qvl::EntryFormat::Png, qvl::EntryFormat::Bmp}) {
        for (const qvl::Fit fit : {qvl::Fit::Stretch, qvl::Fit::Pad}) {
            const bool bmp = format == qvl::EntryFormat::Bmp;
            const auto path = qvl::test::WideIcon(dir_, bmp ? "b" : "p", {sizes, format, fit});
            for (const std::uint32_t size : sizes) {
                SCOPED_TRACE(std::string(bmp ? "bmp" : "png") + (fit == qvl::Fit::Pad ? " pad " : " stretch ") +
                             std::to_string(size));
                const auto pixels = LoadEntry(path.wstring(), static_cast<int>(size));
                ASSERT_EQ(pixels.size(), std::size_t{size} * size);
                for (const auto& point : qvl::test::WidePoints(size, fit)) {
                    const ReaderRgba got = pixels[static_cast<std::size_t>(point.y) * size + point.x];
                    EXPECT_TRUE(qvl::test::NearRgba(got, point.rgba))
                        << "at " << point.x << "," << point.y << ": " << ::testing::PrintToString(got);
                }
            }
        }
    }
}

}  // namespace
