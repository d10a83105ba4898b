// Qt's icon reader (the ico image-format plugin) reads every entry of our
// PNG and BMP icons.

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>

#include <vector>

#include "engine/icon.h"
#include "tests/support/reader_icons.h"
#include "tests/support/scratch_dir.h"

namespace {

using qvl::test::ReaderRgba;

class QtReads : public qvl::test::ScratchDir {};

TEST_F(QtReads, EveryEntryOfPngAndBmpIcons) {
    int argc = 1;
    char name[] = "test_icon_qt";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);  // for the plugins' path
    const std::vector<std::uint32_t> sizes(std::begin(qvl::kWindowsIconSizes), std::end(qvl::kWindowsIconSizes));
    for (const qvl::EntryFormat format : {qvl::EntryFormat::Png, qvl::EntryFormat::Bmp}) {
        for (const qvl::Fit fit : {qvl::Fit::Stretch, qvl::Fit::Pad}) {
            const bool bmp = format == qvl::EntryFormat::Bmp;
            SCOPED_TRACE(std::string(bmp ? "bmp" : "png") + (fit == qvl::Fit::Pad ? " pad" : " stretch"));
            const auto path = qvl::test::WideIcon(dir_, bmp ? "b" : "p", {sizes, format, fit});
            QImageReader reader(QString::fromStdString(path.string()), "ico");
            ASSERT_EQ(reader.imageCount(), static_cast<int>(sizes.size())) << reader.errorString().toStdString();
            for (int i = 0; i < reader.imageCount(); ++i) {
                SCOPED_TRACE("entry " + std::to_string(i));
                ASSERT_TRUE(reader.jumpToImage(i));
                const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
                ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
                const int size = static_cast<int>(sizes[static_cast<std::size_t>(i)]);
                EXPECT_EQ(image.width(), size);
                EXPECT_EQ(image.height(), size);
                for (const auto& point : qvl::test::WidePoints(sizes[static_cast<std::size_t>(i)], fit)) {
                    const QRgb p = image.pixel(point.x, point.y);
                    const ReaderRgba got{qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
                    EXPECT_TRUE(qvl::test::NearRgba(got, point.rgba))
                        << "at " << point.x << "," << point.y << ": " << ::testing::PrintToString(got);
                }
            }
        }
    }
}

}  // namespace
