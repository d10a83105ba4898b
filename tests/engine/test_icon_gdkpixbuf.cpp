// GdkPixbuf (GNOME's file manager, viewer and thumbnailer) reads our BMP
// icons: it has no reader of PNG entries, so this is what they are for.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "engine/icon.h"
#include "tests/support/reader_icons.h"
#include "tests/support/scratch_dir.h"

namespace {

using qvl::test::ReaderRgba;

class GdkPixbufReads : public qvl::test::ScratchDir {};

// The known colours of a wide test image at its points in the entry.
void ExpectWidePixels(GdkPixbuf* pixbuf, std::uint32_t size, qvl::Fit fit) {
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (const auto& point : qvl::test::WidePoints(size, fit)) {
        const guchar* p = pixels + point.y * stride + point.x * 4;
        const ReaderRgba got{p[0], p[1], p[2], p[3]};
        EXPECT_TRUE(qvl::test::NearRgba(got, point.rgba))
            << "at " << point.x << "," << point.y << ": " << ::testing::PrintToString(got);
    }
}

// One icon per size, so the entry GdkPixbuf picks is the one asked about.
TEST_F(GdkPixbufReads, EveryBmpEntrySizeAndFit) {
    for (const qvl::Fit fit : {qvl::Fit::Stretch, qvl::Fit::Pad}) {
        for (const std::uint32_t size : qvl::kWindowsIconSizes) {
            if (size == 256) continue;  // a PNG entry even under bmp
            SCOPED_TRACE("size " + std::to_string(size) + (fit == qvl::Fit::Pad ? " pad" : " stretch"));
            const auto path =
                qvl::test::WideIcon(dir_, "wide" + std::to_string(size), {{size}, qvl::EntryFormat::Bmp, fit});
            GError* error = nullptr;
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
            ASSERT_NE(pixbuf, nullptr) << (error != nullptr ? error->message : "");
            EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), static_cast<int>(size));
            EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), static_cast<int>(size));
            ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
            ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
            ExpectWidePixels(pixbuf, size, fit);
            g_object_unref(pixbuf);
        }
    }
}

// A whole set, with its PNG at 256: GdkPixbuf passes over that one and
// loads the largest BMP entry, which must come out right too.
TEST_F(GdkPixbufReads, TheLargestBmpEntryOfAWholeSet) {
    const std::vector<std::uint32_t> sizes(std::begin(qvl::kWindowsIconSizes), std::end(qvl::kWindowsIconSizes));
    for (const qvl::Fit fit : {qvl::Fit::Stretch, qvl::Fit::Pad}) {
        SCOPED_TRACE(fit == qvl::Fit::Pad ? "pad" : "stretch");
        const auto path = qvl::test::WideIcon(dir_, fit == qvl::Fit::Pad ? "set-pad" : "set",
                                              {sizes, qvl::EntryFormat::Bmp, fit});
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
        ASSERT_NE(pixbuf, nullptr) << (error != nullptr ? error->message : "");
        ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 96);
        ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
        ExpectWidePixels(pixbuf, 96, fit);
        g_object_unref(pixbuf);
    }
}

}  // namespace
