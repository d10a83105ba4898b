// The window and its progress dialog on a real X server (Xvfb): the screen
// is captured and kept as PNG files, and must show more than a blank page;
// the page is white with black text, or the palette's colours in a dark one.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "app/qt/application.h"
#include "batch/iconsavedialog.h"
#include "batch/progresstext.h"
#include "batch/qt/progressdialog.h"

namespace {

QDialog* VisibleDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->isVisible()) return dialog;
    return nullptr;
}

// Distinct colours inside a rectangle of the capture: a blank area has one.
int Colours(const QImage& image, const QRect& area) {
    QSet<QRgb> seen;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

QString Keep(const QImage& image, const QString& name) {
    QDir().mkpath(QStringLiteral(QVL_SCREENSHOTS));
    const QString path = QStringLiteral(QVL_SCREENSHOTS) + QLatin1Char('/') + name;
    image.save(path, "PNG");
    return path;
}

// The client area's rectangle on the screen.
QRect PageOnScreen(QWidget* window) {
    const QWidget* page = static_cast<QMainWindow*>(window)->centralWidget();
    return QRect(page->mapToGlobal(QPoint(0, 0)), page->size());
}

// How many pixels of `area` lie within `near` of `colour` in every channel.
int Near(const QImage& image, const QRect& area, QColor colour, int near) {
    int count = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += std::abs(qRed(p) - colour.red()) <= near && std::abs(qGreen(p) - colour.green()) <= near &&
                     std::abs(qBlue(p) - colour.blue()) <= near;
        }
    return count;
}

}  // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    void windowAndDialogAreDrawn() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server (run under xvfb-run)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir::setCurrent(dir.path()));
        // The window saves its files on close: into this folder, not the user's.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        for (int i = 0; i < 3; ++i)
            QVERIFY(QFile::copy(QStringLiteral(QVL_TEST_DATA "/icon/wide.png"), dir.filePath(QStringLiteral("image %1.png").arg(i))));

        qvl::Application app;
        app.setup();
        QWidget* window = app.mainWindow();
        QVERIFY(window != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(200);  // let the window manager-less server finish drawing

        QScreen* screen = window->screen();
        const QImage alone = screen->grabWindow(0).toImage();
        const QRect frame = window->frameGeometry();
        qInfo("screenshot: %s", qPrintable(Keep(alone, QStringLiteral("main-window.png"))));
        QVERIFY2(Colours(alone, frame) > 2, "the main window shows no hint");
        const QRect page = PageOnScreen(window);
        QCOMPARE(QColor(alone.pixel(page.topLeft() + QPoint(2, 2))), QColor(Qt::white));
        QVERIFY2(Near(alone, page, Qt::black, 40) > 100, "the hint is not black");

        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (int i = 0; i < 3; ++i) urls << QUrl::fromLocalFile(dir.filePath(QStringLiteral("image %1.png").arg(i)));
        data->setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);
        QVERIFY(drop.isAccepted());

        // Once the batch is over the dialog reads "OK": capture it, then close it.
        QImage withDialog;
        QRect dialogArea;
        bool closed = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QDialog* dialog = VisibleDialog();
            if (dialog == nullptr || closed) return;
            auto* button = dialog->findChild<QPushButton*>();
            if (button == nullptr || button->text() != QStringLiteral("OK") || !button->isEnabled()) return;
            QTest::qWait(200);
            withDialog = dialog->screen()->grabWindow(0).toImage();
            dialogArea = dialog->frameGeometry();
            closed = true;
            button->click();
        });
        poll.start(50);
        QTRY_VERIFY_WITH_TIMEOUT(closed && window->acceptDrops(), 60000);
        qInfo("screenshot: %s", qPrintable(Keep(withDialog, QStringLiteral("main-window-with-dialog.png"))));
        QVERIFY2(Colours(withDialog, dialogArea) > 2, "the progress dialog is blank");

        // An image dragged over the window: the page is framed.
        QDragEnterEvent hover(QPoint(20, 20), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &hover);
        QVERIFY(hover.isAccepted());
        QTest::qWait(200);
        const QImage dragged = window->screen()->grabWindow(0).toImage();
        qInfo("screenshot: %s", qPrintable(Keep(dragged, QStringLiteral("main-window-drag-over.png"))));
        QDragLeaveEvent leave;
        QApplication::sendEvent(window, &leave);
        window->close();
    }

    // A dark palette, as a dark desktop theme gives the application: the
    // page in its Base colour, the hint in its Text colour.
    void windowInADarkPalette() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server (run under xvfb-run)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir::setCurrent(dir.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        const QPalette original = QApplication::palette();
        QPalette dark = original;
        const QColor base(0x20, 0x22, 0x26), text(0xe8, 0xe6, 0xe3);
        dark.setColor(QPalette::Window, QColor(0x30, 0x33, 0x38));
        dark.setColor(QPalette::WindowText, text);
        dark.setColor(QPalette::Base, base);
        dark.setColor(QPalette::Text, text);
        dark.setColor(QPalette::Button, QColor(0x30, 0x33, 0x38));
        dark.setColor(QPalette::ButtonText, text);
        QApplication::setPalette(dark);
        {
            qvl::Application app;
            app.setup();
            QWidget* window = app.mainWindow();
            QVERIFY(window != nullptr);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QTest::qWait(200);
            const QImage shot = window->screen()->grabWindow(0).toImage();
            qInfo("screenshot: %s", qPrintable(Keep(shot, QStringLiteral("main-window-dark.png"))));
            const QRect page = PageOnScreen(window);
            QCOMPARE(QColor(shot.pixel(page.topLeft() + QPoint(2, 2))), base);
            QVERIFY2(Near(shot, page, text, 40) > 100, "the hint is not in the text colour");
            QCOMPARE(Near(shot, page, Qt::white, 8), 0);
            window->close();
        }
        QApplication::setPalette(original);
    }

    // The dialog in the middle of a long batch: a long path in the status,
    // the bar and the count, the time left, lists waiting in the title.
    void dialogInTheMiddleOfALongBatch() {
        qvl::IconSaveDialog batch;
        qvl::ProgressDialog dialog(batch.impl(), nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.setWindowTitle(QString::fromStdWString(qvl::ProgressCaption(L"quorvel", 2)));
        dialog.setProgress(0, 500);
        for (const wchar_t* line : {L"convert start", L"icon size... x16 x24 x32", L"bitmap interpolation algorithm is bicubic"})
            dialog.addLogLine(line);
        const std::wstring folder = L"/home/someone/Pictures/2026/holidays in the mountains/day three/camera roll/edited";
        for (int i = 1; i <= 12; ++i) {
            dialog.addLogLine(L"succeeded " + folder + L"/IMG_" + std::to_wstring(4000 + i) + L".jpg");
            dialog.showLastLogLine();
        }
        QTest::qWait(2100);  // the estimate comes once the batch has run for 2 s
        dialog.setStatusText(L"converting... (13 / 500)\n" + folder + L"/IMG_4013 the view from the top.jpg");
        dialog.setProgress(12, 500);
        QTest::qWait(200);
        const QImage shot = dialog.screen()->grabWindow(0).toImage();
        qInfo("screenshot: %s", qPrintable(Keep(shot, QStringLiteral("progress-dialog-long-batch.png"))));
        QVERIFY2(Colours(shot, dialog.frameGeometry()) > 2, "the progress dialog is blank");
    }
};

QTEST_MAIN(ScreenshotTest)
#include "test_screenshot.moc"
