// The window and its progress dialog on a real X server (Xvfb): the screen
// is captured and kept as PNG files, and must show more than a blank page.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "app/qt/application.h"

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
        window->close();
    }
};

QTEST_MAIN(ScreenshotTest)
#include "test_screenshot.moc"
