// The window on a real X server (Xvfb) under a real window manager
// (openbox), driven by real input (xdotool): what the offscreen platform
// cannot show — a window minimised and brought back by a second start, the
// context menu opened from the keyboard as the X server delivers keys, the
// file chooser used from the keyboard, a real drag over the window, the
// window asking for attention when a batch ends behind another window, a
// stored place off the screen brought back onto it with its frame, and the
// smallest size the window manager lets it have.

#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QImage>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "app/core/placement.h"
#include "app/core/texts.h"
#include "app/qt/application.h"
#include "app/qt/singleinstance.h"
#include "batch/qt/progressdialog.h"

namespace {

// Runs xdotool with `args` (real input, through the X server); whether it
// succeeded, and what it printed, trimmed.
bool Xdotool(const QString& args, QString* output = nullptr) {
    QProcess p;
    p.start(QStringLiteral(QVL_XDOTOOL), args.split(QLatin1Char(' ')));
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("xdotool %s failed: %s", qPrintable(args), p.readAllStandardError().constData());
        return false;
    }
    if (output != nullptr) *output = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return true;
}

QString Id(const QWidget* w) { return QString::number(w->winId()); }

// Runs xdotool with `args` without waiting: for input that a modal loop of
// this process must take in while it runs.
void XdotoolLater(QProcess& p, const QStringList& args) {
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(QVL_XDOTOOL), args);
}

// The states the window manager keeps for a window (_NET_WM_STATE), as xprop prints them.
QString WindowStates(const QWidget* w) {
    QProcess p;
    p.start(QStringLiteral(QVL_XPROP), {QStringLiteral("-id"), Id(w), QStringLiteral("_NET_WM_STATE")});
    if (!p.waitForFinished(20000)) return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Presses OK of every batch's dialog once it is enabled (unless held), and
// keeps what the dialog showed then.
class BatchCloser : public QObject {
public:
    BatchCloser() {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(5);
    }
    bool hold = false;
    int batches = 0;  // dialogs whose OK was seen enabled
    QStringList log;  // the last one's
    QPointer<qvl::ProgressDialog> open;  // the one up now
    void press() {
        if (open) open->button()->click();
    }

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<qvl::ProgressDialog*>(w);
            if (dialog == nullptr || !dialog->isVisible()) continue;
            open = dialog;
            if (dialog->property("qvlSeen").toBool() || dialog->button()->text() != QLatin1String("OK") ||
                !dialog->button()->isEnabled())
                continue;
            dialog->setProperty("qvlSeen", true);
            ++batches;
            log.clear();
            for (int i = 0; i < dialog->logList()->count(); ++i) log << dialog->logList()->item(i)->text();
            if (!hold) dialog->button()->click();
        }
    }
    QTimer timer_;
};

// A widget that starts a real drag of `urls` when pressed.
class DragSource final : public QWidget {
public:
    QList<QUrl> urls;

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        QDrag drag(this);
        drag.setMimeData(mime);
        drag.exec(Qt::CopyAction);
    }
};

void SaveImage(const QString& path) {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(path, "PNG"));
}

// The window the window manager calls active, as X window id.
QString ActiveWindow() {
    QString id;
    return Xdotool(QStringLiteral("getactivewindow"), &id) ? id : QString();
}

}  // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT

private:
    QProcess openbox_;
    std::unique_ptr<QTemporaryDir> home_;  // openbox's own folders, and the window's
    std::unique_ptr<QTemporaryDir> runtime_;
    QString cwd_;
    std::unique_ptr<qvl::SingleInstance> instance_;
    std::unique_ptr<qvl::Application> app_;
    QMainWindow* main_ = nullptr;
    QMenu* menu_ = nullptr;

    // The window as a real start makes it: the single-instance socket
    // asks it to come forward.
    void open() {
        instance_ = std::make_unique<qvl::SingleInstance>();
        QCOMPARE(instance_->claim(), qvl::SingleInstance::Claim::kRunWindow);
        app_ = std::make_unique<qvl::Application>();
        app_->answerLaterStarts(*instance_);
        app_->setup();
        main_ = qobject_cast<QMainWindow*>(app_->mainWindow());
        QVERIFY(main_ != nullptr);
        menu_ = main_->findChild<QMenu*>(QStringLiteral("contextMenu"));
        QVERIFY(menu_ != nullptr);
        QVERIFY(QTest::qWaitForWindowActive(main_));
        QTRY_COMPARE(ActiveWindow(), Id(main_));
    }

    // The real program started once more, as a user would; it ends at once.
    void secondStart() {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(home_->path());
        second.start(QStringLiteral(QVL_APP), {});
        QVERIFY(second.waitForStarted());
        // The first answers on this thread, so the wait must run its events.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
    }

    void closeMenu() {
        QVERIFY(Xdotool(QStringLiteral("key Escape")));
        QTRY_VERIFY(!menu_->isVisible());
    }

    // Where the keyboard's menu belongs: centred on the client area.
    QPoint clientCentre() const {
        const QWidget* view = main_->centralWidget();
        return view->mapToGlobal(view->rect().center());
    }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server (run under xvfb-run)");
        home_ = std::make_unique<QTemporaryDir>();
        runtime_ = std::make_unique<QTemporaryDir>();
        QVERIFY(home_->isValid() && runtime_->isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_->filePath(QStringLiteral("config"))));

        // openbox keeps its files in a home of its own and says when it manages the screen.
        const QString ready = home_->filePath(QStringLiteral("openbox-ready"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home_->path());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_->filePath(QStringLiteral("cache")));
        openbox_.setProcessEnvironment(env);
        openbox_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        openbox_.start(QStringLiteral(QVL_OPENBOX),
                       {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
        QVERIFY2(openbox_.waitForStarted(), "openbox did not start");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 20000);
    }
    void cleanupTestCase() {
        if (openbox_.state() == QProcess::NotRunning) return;
        openbox_.terminate();
        if (!openbox_.waitForFinished(10000)) openbox_.kill();
        openbox_.waitForFinished(10000);
    }
    void init() {
        // The INI files land in the current folder: a folder of the test's own.
        cwd_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(home_->path()));
    }
    void cleanup() {
        if (menu_ != nullptr) menu_->hide();
        app_.reset();
        instance_.reset();
        main_ = nullptr;
        menu_ = nullptr;
        for (const QString& name : QDir(home_->path()).entryList({"*.png", "*.ico", "*.txt"}, QDir::Files))
            QFile::remove(home_->filePath(name));
        QFile::remove(home_->filePath(QStringLiteral("settings.ini")));
        QFile::remove(home_->filePath(QStringLiteral("quorvel.ini")));
        QDir::setCurrent(cwd_);
    }

    void secondStartBringsTheWindowBack_data() {
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<bool>("minimised");  // else covered by another active window
        QTest::newRow("minimised") << false << true;
        QTest::newRow("maximised, then minimised") << true << true;
        QTest::newRow("behind another window") << false << false;
    }
    void secondStartBringsTheWindowBack() {
        QFETCH(bool, maximised);
        QFETCH(bool, minimised);
        open();
        if (QTest::currentTestFailed()) return;
        if (maximised) {
            main_->showMaximized();
            QTRY_VERIFY(main_->isMaximized());
        }

        QWidget other;
        other.setWindowTitle(QStringLiteral("another program"));
        if (minimised) {
            // As the title bar's button does it: the window manager iconifies.
            QVERIFY(Xdotool(QStringLiteral("windowminimize --sync ") + Id(main_)));
            QTRY_VERIFY(main_->isMinimized());
        } else {
            other.setGeometry(main_->frameGeometry().adjusted(-20, -20, 20, 20));
            other.show();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            QTRY_COMPARE(ActiveWindow(), Id(&other));
        }
        QTRY_VERIFY(QApplication::activeWindow() != main_);

        secondStart();
        QTRY_VERIFY(!main_->isMinimized());
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(main_));
        QTRY_COMPARE(ActiveWindow(), Id(main_));
        QVERIFY(main_->isVisible());
        QCOMPARE(main_->isMaximized(), maximised);
    }

    // A place stored where no screen is now (another resolution, a screen
    // removed): the window comes up whole on the screen, its title bar and
    // frame included, at the size it had; the file is left as it was until
    // the window closes.
    void aPlaceOffTheScreenIsRestoredOntoIt_data() {
        QTest::addColumn<QPoint>("corner");  // the stored corner; negative: from the screen's right and bottom
        QTest::newRow("62x14 showing at the bottom right") << QPoint(-62, -14);
        QTest::newRow("x = 2400") << QPoint(2400, 100);
    }
    void aPlaceOffTheScreenIsRestoredOntoIt() {
        QFETCH(QPoint, corner);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QPoint at(corner.x() < 0 ? screen.right() + 1 + corner.x() : corner.x(),
                        corner.y() < 0 ? screen.bottom() + 1 + corner.y() : corner.y());
        qvl::WindowPlacement placement;
        placement.normal = {at.x(), at.y(), at.x() + 340, at.y() + 290};
        qvl::SaveWindowPlacement(placement);  // the current folder's file is the one used
        QFile file(home_->filePath(QStringLiteral("quorvel.ini")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        file.close();

        open();
        if (QTest::currentTestFailed()) return;
        const QRect area = main_->screen()->availableGeometry();
        const auto where = [&] {
            const QRect f = main_->frameGeometry();
            return QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                .arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height()).arg(area.width()).arg(area.height());
        };
        // Once the window manager's frame is known (the title bar above the
        // client area; under load that takes a while), all of it is on the
        // screen.
        QTRY_VERIFY2(main_->geometry().top() - main_->frameGeometry().top() >= 10 &&
                         area.contains(main_->frameGeometry()),
                     qPrintable(where()));
        QCOMPARE(main_->size(), QSize(340, 290));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stored);
        file.close();

        const QRect shown = main_->geometry();
        QVERIFY(main_->close());
        qvl::WindowPlacement saved;
        QVERIFY(qvl::LoadWindowPlacement(saved));
        QCOMPARE(QRect(QPoint(saved.normal.left, saved.normal.top), QPoint(saved.normal.right - 1, saved.normal.bottom - 1)),
                 shown);
    }

    // Resized by the window manager (as a drag of the frame asks) to less
    // than the hint needs, the window keeps its minimum.
    void theWindowManagerKeepsTheSmallestSize() {
        open();
        if (QTest::currentTestFailed()) return;
        const QSize least = main_->minimumSize();
        QVERIFY(least.height() > 120);
        QVERIFY(Xdotool(QStringLiteral("windowsize --sync %1 500 400").arg(Id(main_))));
        QTRY_COMPARE(main_->size(), QSize(500, 400));
        QVERIFY(Xdotool(QStringLiteral("windowsize %1 180 120").arg(Id(main_))));
        QTRY_COMPARE(main_->size(), QSize(180, 120).expandedTo(least));
        QTest::qWait(200);
        QCOMPARE(main_->size(), QSize(180, 120).expandedTo(least));
    }

    void keysOpenTheMenuOnceAtTheCentre_data() {
        QTest::addColumn<QString>("keys");  // as xdotool names them
        QTest::newRow("menu key") << "Menu";
        QTest::newRow("shift+F10") << "shift+F10";
    }
    void keysOpenTheMenuOnceAtTheCentre() {
        QFETCH(QString, keys);
        open();
        if (QTest::currentTestFailed()) return;
        // The pointer rests elsewhere: the menu must not follow it.
        QVERIFY(Xdotool(QStringLiteral("mousemove 5 5")));
        QSignalSpy shown(menu_, &QMenu::aboutToShow);

        QVERIFY(Xdotool(QStringLiteral("key ") + keys));
        QTRY_VERIFY(menu_->isVisible());
        const QPoint off = menu_->geometry().center() - clientCentre();
        QVERIFY2(std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1,
                 qPrintable(QStringLiteral("menu centred %1,%2 away").arg(off.x()).arg(off.y())));

        // The server delivers in order: once Escape has closed the menu,
        // whatever the keys themselves asked for has been handled.
        closeMenu();
        QCOMPARE(shown.count(), 1);
    }

    void rightClickOpensTheMenuOnceAtThePointer() {
        open();
        if (QTest::currentTestFailed()) return;
        QSignalSpy shown(menu_, &QMenu::aboutToShow);
        const QPoint at = clientCentre() - QPoint(60, 40);
        QVERIFY(Xdotool(QStringLiteral("mousemove %1 %2 click 3").arg(at.x()).arg(at.y())));
        QTRY_VERIFY(menu_->isVisible());
        QCOMPARE(menu_->pos(), at);
        closeMenu();
        // Neither the press (the context-menu event X reports) nor a second
        // release opened it again.
        QCOMPARE(shown.count(), 1);
    }

    // Ctrl+O in the window opens the chooser on the accepted extensions;
    // two names typed into it and Return run one batch of those two.
    void ctrlOOpensTheChooserAndItsFilesConvert() {
        open();
        if (QTest::currentTestFailed()) return;
        for (const char* name : {"a.png", "b.png", "c.png"}) SaveImage(home_->filePath(QString::fromLatin1(name)));
        QStringList filters;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QProcess typing, enter;
        // xdotool's type takes every word after it as text: Return comes on its own.
        connect(&typing, &QProcess::finished, [&] { XdotoolLater(enter, {QStringLiteral("key"), QStringLiteral("Return")}); });
        QTimer chooserWatch;
        connect(&chooserWatch, &QTimer::timeout, [&] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The keys go where the keyboard focus is: the chooser must have it.
            if (chooser == nullptr || !chooser->isActiveWindow() || !filters.isEmpty()) return;
            filters = chooser->nameFilters();
            mode = chooser->fileMode();
            XdotoolLater(typing, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                  QStringLiteral("\"a.png\" \"b.png\"")});
        });
        chooserWatch.start(20);
        BatchCloser closer;

        QVERIFY(Xdotool(QStringLiteral("key ctrl+o")));
        QTRY_COMPARE_WITH_TIMEOUT(closer.batches, 1, 30000);
        enter.waitForFinished(10000);
        QCOMPARE(filters.size(), 2);
        QCOMPARE(filters[0], QStringLiteral("Images (") + QString::fromStdWString(qvl::texts::ImagePatterns(L" ")) + ')');
        QVERIFY2(filters[0].contains(QStringLiteral("*.png")), qPrintable(filters[0]));
        QCOMPARE(filters[1], QStringLiteral("All files (*)"));
        QCOMPARE(mode, QFileDialog::ExistingFiles);
        QCOMPARE(closer.log.mid(3), (QStringList{"succeeded " + home_->filePath(QStringLiteral("a.png")),
                                                 "succeeded " + home_->filePath(QStringLiteral("b.png")),
                                                 QStringLiteral("completed.")}));
        QVERIFY(QFile::exists(home_->filePath(QStringLiteral("a.ico"))));
        QVERIFY(!QFile::exists(home_->filePath(QStringLiteral("c.ico"))));
        QTRY_VERIFY(main_->acceptDrops());
    }

    // A real drag over the window: the page is framed while a drag it would
    // take hovers, and looks as ever under one it refuses.
    void aDragItTakesFramesThePage_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("taken");
        QTest::newRow("an image") << "dragged.png" << true;
        QTest::newRow("a text file") << "notes.txt" << false;
    }
    void aDragItTakesFramesThePage() {
        QFETCH(QString, file);
        QFETCH(bool, taken);
        open();
        if (QTest::currentTestFailed()) return;
        const QString path = home_->filePath(file);
        if (taken)
            SaveImage(path);
        else
            QFile(path).open(QIODevice::WriteOnly);
        DragSource source;
        source.urls = {QUrl::fromLocalFile(path)};
        source.setGeometry(10, 10, 60, 60);
        source.show();
        QVERIFY(QTest::qWaitForWindowExposed(&source));
        // The pointer goes from the source to the window's middle and rests there.
        QWidget* view = main_->centralWidget();
        const QColor frame = view->palette().color(QPalette::Highlight);
        const auto framed = [&] { return view->grab().toImage().pixelColor(1, view->height() / 2) == frame; };
        QVERIFY(!framed());
        const QPoint from = source.mapToGlobal(QPoint(30, 30));
        const QPoint to = clientCentre();
        bool framedWhileHovering = false;
        QTimer look;
        connect(&look, &QTimer::timeout, [&] { framedWhileHovering = framedWhileHovering || framed(); });
        look.start(10);
        BatchCloser closer;
        QProcess drag;
        XdotoolLater(drag, QStringLiteral("mousemove %1 %2 mousedown 1 sleep 0.2 mousemove %3 %4 sleep 0.2 "
                                          "mousemove %5 %6 sleep 0.2 mousemove %7 %8 sleep 0.6 mouseup 1")
                               .arg(from.x()).arg(from.y()).arg(from.x() + 40).arg(from.y() + 40)
                               .arg(to.x() - 5).arg(to.y() - 5).arg(to.x()).arg(to.y())
                               .split(' '));
        QTRY_COMPARE_WITH_TIMEOUT(drag.state(), QProcess::NotRunning, 20000);
        QCOMPARE(drag.exitCode(), 0);
        if (taken) QTRY_COMPARE_WITH_TIMEOUT(closer.batches, 1, 20000);
        QTRY_VERIFY(main_->acceptDrops());
        look.stop();
        QCOMPARE(framedWhileHovering, taken);
        // Once dropped (or refused), the frame is gone.
        QTRY_VERIFY(!framed());
        QCOMPARE(QFile::exists(home_->filePath(QFileInfo(file).completeBaseName() + ".ico")), taken);
    }

    // A batch that ends while another window is active asks for attention;
    // one that ends in front of its user does not.
    void aBatchEndingBehindAnotherWindowAsksForAttention_data() {
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("another window active") << true;
        QTest::newRow("its dialog active") << false;
    }
    void aBatchEndingBehindAnotherWindowAsksForAttention() {
        QFETCH(bool, elsewhere);
        open();
        if (QTest::currentTestFailed()) return;
        const QString first = home_->filePath(QStringLiteral("0.png"));
        SaveImage(first);
        qvl::FileList files;
        for (int i = 0; i < 4000; ++i) {
            const QString name = home_->filePath(QStringLiteral("%1.png").arg(i));
            if (i > 0) QFile::copy(first, name);
            files.push_back(name.toStdWString());
        }
        // Another program's window (a window of this one would be held back
        // by the modal dialog), made before the batch, then left for ours.
        QProcess other;
        other.start(QStringLiteral(QVL_XMESSAGE), {QStringLiteral("-geometry"), QStringLiteral("400x300+200+150"),
                                                   QStringLiteral("another program")});
        QVERIFY(other.waitForStarted());
        QString otherId;
        QVERIFY(Xdotool(QStringLiteral("search --sync --onlyvisible --class xmessage"), &otherId));
        otherId = otherId.section('\n', 0, 0);
        main_->activateWindow();
        QTRY_COMPARE(ActiveWindow(), Id(main_));
        BatchCloser closer;
        closer.hold = true;
        bool moved = false;
        QProcess activation;
        QTimer elsewhereWatch;
        connect(&elsewhereWatch, &QTimer::timeout, [&] {
            // Once the batch's dialog is up, someone turns to the other program.
            if (!elsewhere || moved || !closer.open || !closer.open->isActiveWindow()) return;
            moved = true;
            XdotoolLater(activation, {QStringLiteral("windowactivate"), otherId});
        });
        elsewhereWatch.start(5);
        // The batch's modal loop runs inside the waits below: what is seen
        // at its end is seen from a timer, which then presses OK.
        int tries = 0;
        bool demanded = false, looked = false;
        qsizetype lines = 0;
        QTimer verdict;
        connect(&verdict, &QTimer::timeout, [&] {
            if (looked || closer.batches != 1) return;
            demanded = WindowStates(main_).contains(QStringLiteral("_NET_WM_STATE_DEMANDS_ATTENTION"));
            if (!demanded && ++tries < (elsewhere ? 100 : 6)) return;
            looked = true;
            lines = closer.log.size();
            closer.press();
        });
        verdict.start(50);
        QVERIFY(app_->handOver(files));
        QTRY_VERIFY_WITH_TIMEOUT(looked, 60000);
        QCOMPARE(moved, elsewhere);
        QCOMPARE(lines, 4004);  // the header, every file, the closing line
        QCOMPARE(demanded, elsewhere);
        other.kill();
        other.waitForFinished();
        QTRY_VERIFY(main_->acceptDrops());
    }
};

QTEST_MAIN(WindowManagerTest)
#include "test_window_manager.moc"
