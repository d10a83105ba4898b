// The window on a real X server (Xvfb) under a real window manager
// (openbox), driven by real input (xdotool): what the offscreen platform
// cannot show — a window minimised and brought back by a second start, and
// the context menu opened from the keyboard as the X server delivers keys.

#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include "app/core/texts.h"
#include "app/qt/application.h"
#include "app/qt/singleinstance.h"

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
};

QTEST_MAIN(WindowManagerTest)
#include "test_window_manager.moc"
