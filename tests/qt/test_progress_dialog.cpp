// The Qt progress dialog: real batches behind the modal dialog, and the
// dialog's own behaviour driven directly on the user-interface thread.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/iconsavedialog.h"
#include "batch/qt/dialogshell.h"
#include "batch/qt/progressdialog.h"
#include "tests/support/control_names.h"
#include "tests/support/forwarding_factory.h"

namespace {

QString Summary(int requests, int succeeded) {
    return QStringLiteral("convert finished.\nrequests  : %1\nsucceeded : %2\nfailed    : %3\n")
        .arg(requests)
        .arg(succeeded)
        .arg(requests - succeeded);
}

QStringList LogLines(const qvl::ProgressDialog& dialog) {
    QStringList lines;
    for (int i = 0; i < dialog.logList()->count(); ++i) lines << dialog.logList()->item(i)->text();
    return lines;
}

qvl::ProgressDialog* FindDialog() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<qvl::ProgressDialog*>(window)) return dialog;
    }
    return nullptr;
}

const QStringList kHeader{QStringLiteral("convert start"), QStringLiteral("icon size... x16 x24 x32"),
                          QStringLiteral("bitmap interpolation algorithm is bicubic")};

// The platform's factory, except that opening the gate file waits until the
// gate is released, so a test knows which file is in hand while it acts.
class GateFactory final : public qvl::test::ForwardingFactory {
public:
    using ForwardingFactory::ForwardingFactory;

    void close(const std::wstring& path) {
        const std::lock_guard lock(mutex_);
        gate_ = path;
    }
    // True once a worker waiting at the gate has been let through; `force`
    // opens it for good, whether one waits or not.
    bool release(bool force) {
        const std::lock_guard lock(mutex_);
        if (!waiting_ && !force) return false;
        gate_.clear();
        changed_.notify_all();
        return true;
    }

    qvl::HRESULT createDecoderFromFilename(const std::wstring& p, std::shared_ptr<qvl::iBitmapDecoder>& d) override {
        {
            std::unique_lock lock(mutex_);
            waiting_ = p == gate_;
            changed_.wait(lock, [&] { return p != gate_; });
            waiting_ = false;
        }
        return real_->createDecoderFromFilename(p, d);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::wstring gate_;
    bool waiting_ = false;
};

// A batch in a temporary folder, owned by a main window in its normal state.
class Fixture {
public:
    Fixture() {
        impl().owner = &owner;
        // These cases follow the files one by one past a gate.
        impl().jobs = 1;
        owner.setGeometry(40, 30, 600, 420);
        owner.show();
    }
    ~Fixture() {
        if (gate_) gate_->release(true);
    }

    bool ready() {
        qvl::ImagingFactory real;
        if (!dir.isValid() || !qvl::Succeeded(qvl::CreateImagingFactory(real))) return false;
        gate_ = std::make_shared<GateFactory>(std::move(real));
        impl().factory = gate_;
        return true;
    }
    qvl::IconSaveDialog::Impl& impl() const { return batch.impl(); }
    QString path(const QString& name) const { return dir.filePath(name); }

    QString addImage(const QString& name) {
        QFile::copy(QStringLiteral(QVL_TEST_DATA "/icon/wide.png"), path(name));
        return add(name);
    }
    QString addBroken(const QString& name) {
        QFile file(path(name));
        if (file.open(QIODevice::WriteOnly)) file.write("this is text, not an image");
        return add(name);
    }
    // An empty file: the worker, opening it, waits until releaseGate. Then
    // it reads nothing and that file fails.
    QString addGate(const QString& name) {
        QFile(path(name)).open(QIODevice::WriteOnly);
        gate_->close(path(name).toStdWString());
        return add(name);
    }
    // True once the worker has been let through (it must be waiting at the gate).
    bool releaseGate() { return gate_->release(false); }

    // Runs exec while `tick` looks at the dialog (null before it exists and
    // after it is gone) every few milliseconds on the user-interface thread;
    // the worker's calls are answered in between. A tick that never closes
    // the dialog is given up after a while so a fault fails rather than hangs.
    int execWith(const std::function<void(qvl::ProgressDialog*)>& tick) {
        QElapsedTimer watchdog;
        watchdog.start();
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            qvl::ProgressDialog* dialog = FindDialog();
            if (watchdog.elapsed() > 30000) {
                gaveUp = true;
                gate_->release(true);
                if (dialog != nullptr) dialog->hide();
                return;
            }
            tick(dialog);
        });
        timer.start(2);
        return impl().exec();
    }

    QWidget owner;
    QTemporaryDir dir;
    mutable qvl::IconSaveDialog batch;
    bool gaveUp = false;

private:
    QString add(const QString& name) {
        impl().files.push_back(path(name).toStdWString());
        return path(name);
    }
    std::shared_ptr<GateFactory> gate_;
};

// The Qt shell, with a dialog that cannot be made (as when allocating it fails).
class NoDialogShell final : public qvl::QtDialogShell {
public:
    using QtDialogShell::QtDialogShell;
    int runModalLoop() override { throw std::bad_alloc(); }
};

struct ButtonState {
    QString text;
    bool enabled;
};

}  // namespace

class ProgressDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        f_ = std::make_unique<Fixture>();
        QVERIFY(f_->ready());
    }
    void cleanup() { f_.reset(); }

    void runsTheBatchAndOnlyItsOkButtonClosesIt() {
        const QString a = f_->addImage("a.png");
        f_->addBroken("broken.png");
        const QString c = f_->addImage("c.png");
        QStringList log;
        QString status;
        bool openAfterEscape = false, openAfterClose = false, ownedByTheWindow = false;
        const int result = f_->execWith([&](qvl::ProgressDialog* dialog) {
            if (dialog == nullptr || !dialog->isVisible()) return;
            ownedByTheWindow = dialog->parentWidget() == &f_->owner && dialog->isModal();
            if (dialog->button()->text() != "OK" || !dialog->button()->isEnabled()) return;
            log = LogLines(*dialog);
            status = dialog->statusLabel()->text();
            QTest::keyClick(dialog, Qt::Key_Escape);
            openAfterEscape = dialog->isVisible();
            dialog->close();
            openAfterClose = dialog->isVisible();
            QTest::keyClick(dialog, Qt::Key_Return);  // the default button
        });
        QVERIFY(!f_->gaveUp);
        QCOMPARE(result, 0);
        QVERIFY(openAfterEscape);
        QVERIFY(openAfterClose);
        QCOMPARE(log.size(), 7);
        QCOMPARE(log.mid(0, 3), kHeader);
        QCOMPARE(log[3], "succeeded " + a);
        QVERIFY2(log[4].startsWith("failed HRESULT(88982F50) "), qPrintable(log[4]));
        QCOMPARE(log[5], "succeeded " + c);
        QCOMPARE(log[6], QStringLiteral("completed."));
        QCOMPARE(status, Summary(3, 2));
        QVERIFY(QFile::exists(f_->path("a.ico")));
        QVERIFY(QFile::exists(f_->path("c.ico")));
        QVERIFY(!QFile::exists(f_->path("broken.ico")));
        QVERIFY(ownedByTheWindow);
        QVERIFY(FindDialog() == nullptr);  // gone with exec
    }

    void cancelDisablesTheButtonAndStopsAfterTheFileInHand() {
        const QString first = f_->addImage("1.png");
        f_->addGate("2.png");
        for (const char* name : {"3.png", "4.png", "5.png"}) f_->addImage(name);
        enum { WaitForGate, Release, Finish } stage = WaitForGate;
        ButtonState beforeCancel{}, afterCancel{};
        bool openAfterEscape = false, openAfterClose = false;
        std::vector<ButtonState> seen;
        QStringList log;
        QString status, count;
        std::pair<int, int> bar;
        const int result = f_->execWith([&](qvl::ProgressDialog* dialog) {
            if (dialog == nullptr || !dialog->isVisible()) return;
            QPushButton* button = dialog->button();
            switch (stage) {
            case WaitForGate:
                // The status goes up before the file is opened, so from here
                // the worker cannot get past the gate until it is released.
                if (!dialog->statusLabel()->text().startsWith("converting... (2 / 5)")) return;
                beforeCancel = {button->text(), button->isEnabled()};
                QTest::keyClick(dialog, Qt::Key_Escape);
                openAfterEscape = dialog->isVisible();
                dialog->close();
                openAfterClose = dialog->isVisible();
                QTest::mouseClick(button, Qt::LeftButton);
                afterCancel = {button->text(), button->isEnabled()};
                stage = Release;
                [[fallthrough]];
            case Release:
                if (f_->releaseGate()) stage = Finish;
                return;
            case Finish:
                seen.push_back({button->text(), button->isEnabled()});
                if (button->text() == "OK" && button->isEnabled()) {
                    log = LogLines(*dialog);
                    status = dialog->statusLabel()->text();
                    count = dialog->countLabel()->text();
                    bar = {dialog->progressBar()->value(), dialog->progressBar()->maximum()};
                    QTest::mouseClick(button, Qt::LeftButton);
                }
                return;
            }
        });
        QVERIFY(!f_->gaveUp);
        QCOMPARE(result, 0);
        QCOMPARE(beforeCancel.text, QStringLiteral("Cancel"));
        QVERIFY(beforeCancel.enabled);
        QVERIFY(openAfterEscape);
        QVERIFY(openAfterClose);
        QCOMPARE(afterCancel.text, QStringLiteral("Cancel"));
        QVERIFY(!afterCancel.enabled);
        QVERIFY(f_->impl().cancelRequested);
        // Never enabled again until it reads "OK".
        for (const ButtonState& state : seen) QVERIFY(!state.enabled || state.text == "OK");
        QCOMPARE(log.size(), 6);
        QCOMPARE(log.mid(0, 3), kHeader);
        QCOMPARE(log[3], "succeeded " + first);
        QVERIFY2(log[4].startsWith("failed "), qPrintable(log[4]));
        QCOMPARE(log[5], QStringLiteral("canceled."));
        QCOMPARE(status, Summary(5, 1));
        // Two of the five were reported when the batch stopped.
        QCOMPARE(count, QStringLiteral("2 of 5"));
        QCOMPARE(bar, std::make_pair(2, 5));
        QVERIFY(!QFile::exists(f_->path("3.ico")));
    }

    // A long batch ends with its closing line in view, under the scroll bar
    // a long name brings, and with the bar and the count at the requests.
    void aLongBatchEndsWithItsLastLineInViewAndItsCountAtTheRequests_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("longName");  // characters of one file's name; 0: none
        QTest::newRow("500 files") << 500 << 0;
        QTest::newRow("500 files, one with a long name") << 500 << 200;
        QTest::newRow("a few files") << 3 << 0;
    }
    void aLongBatchEndsWithItsLastLineInViewAndItsCountAtTheRequests() {
        QFETCH(int, files);
        QFETCH(int, longName);
        f_->impl().jobs = qvl::DefaultJobCount();
        for (int i = 0; i < files; ++i) {
            const QString name = i == files / 2 && longName > 0 ? QString(longName, QLatin1Char('n')) + ".png"
                                                                 : QStringLiteral("%1.png").arg(i, 4, 10, QLatin1Char('0'));
            QVERIFY(QFile::copy(QStringLiteral(QVL_TEST_DATA "/icon/small.png"), f_->path(name)));
            f_->impl().files.push_back(f_->path(name).toStdWString());
        }
        QString last, count, status;
        QRect lastRect, viewport;
        std::pair<int, int> bar;
        bool horizontalBar = false;
        f_->execWith([&](qvl::ProgressDialog* dialog) {
            if (dialog == nullptr || dialog->button()->text() != "OK" || !dialog->button()->isEnabled()) return;
            // Whatever the window still has to do for what it was told is done.
            QApplication::processEvents();
            QListWidget* log = dialog->logList();
            last = log->item(log->count() - 1)->text();
            lastRect = log->visualItemRect(log->item(log->count() - 1));
            viewport = log->viewport()->rect();
            horizontalBar = log->horizontalScrollBar()->isVisible();
            count = dialog->countLabel()->text();
            status = dialog->statusText();
            bar = {dialog->progressBar()->value(), dialog->progressBar()->maximum()};
            QTest::mouseClick(dialog->button(), Qt::LeftButton);
        });
        QVERIFY(!f_->gaveUp);
        QCOMPARE(last, QStringLiteral("completed."));
        QVERIFY2(viewport.contains(lastRect.topLeft()) && lastRect.bottom() <= viewport.bottom(),
                 qPrintable(QStringLiteral("the last line at %1..%2 of a view 0..%3")
                                .arg(lastRect.top()).arg(lastRect.bottom()).arg(viewport.bottom())));
        QCOMPARE(horizontalBar, longName > 0);
        QCOMPARE(count, QStringLiteral("%1 of %1").arg(files));
        QCOMPARE(bar, std::make_pair(files, files));
        QCOMPARE(status, Summary(files, files));
    }

    // The worker shows the last line after each file's line, then adds the
    // closing line without showing it: the log keeps to its end, whether
    // the lines come from the worker's thread (and the closing one in a
    // flush of its own) or from the dialog's own; but not once someone has
    // scrolled away.
    void theClosingLineStaysInView_data() {
        QTest::addColumn<bool>("fromWorker");
        QTest::addColumn<bool>("scrolledAway");
        QTest::newRow("worker's thread") << true << false;
        QTest::newRow("dialog's thread") << false << false;
        QTest::newRow("scrolled away") << false << true;
    }
    void theClosingLineStaysInView() {
        QFETCH(bool, fromWorker);
        QFETCH(bool, scrolledAway);
        qvl::ProgressDialog dialog(f_->impl(), &f_->owner);
        dialog.show();
        QListWidget* log = dialog.logList();
        const auto lines = [&dialog](int from, int to) {
            for (int i = from; i < to; ++i) {
                dialog.addLogLine(L"succeeded " + std::to_wstring(i));
                dialog.showLastLogLine();
            }
        };
        if (fromWorker) {
            std::atomic<bool> done{false};
            std::thread worker([&] {
                lines(0, 60);
                // Long enough for those to be shown before the closing line comes.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                dialog.addLogLine(L"completed.");
                dialog.disableButton();  // waits until everything before it is shown
                done = true;
            });
            QTRY_VERIFY(done.load());
            worker.join();
        } else {
            lines(0, 60);
            if (scrolledAway) log->verticalScrollBar()->setValue(0);
            dialog.addLogLine(L"completed.");
        }
        QApplication::processEvents();
        QCOMPARE(log->count(), 61);
        const QRect last = log->visualItemRect(log->item(60));
        const bool inView = last.top() >= 0 && last.bottom() <= log->viewport()->rect().bottom();
        QCOMPARE(inView, !scrolledAway);
    }

    // The status keeps the whole file name of a path too long for it: the
    // folders lose their middle, a name too long for one line is broken
    // over several. What the worker said is kept as it was.
    void aLongPathInTheStatusKeepsItsFileName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shortened");
        QString deep = QStringLiteral("/home/someone");
        for (int i = 0; i < 30; ++i) deep += QStringLiteral("/folder %1").arg(i);
        const QString longName = QString(160, QLatin1Char('n')) + QStringLiteral(".png");
        QTest::newRow("short") << "/tmp/a.png" << "a.png" << false;
        QTest::newRow("deep folders") << deep + "/photo of the day.jpg" << "photo of the day.jpg" << true;
        QTest::newRow("long name") << "/tmp/" + longName << longName << true;
        QTest::newRow("long name, no folder") << longName << longName << false;
        QTest::newRow("Japanese, deep") << deep + "/写真の名前.jpg" << "写真の名前.jpg" << true;
    }
    void aLongPathInTheStatusKeepsItsFileName() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(bool, shortened);
        qvl::ProgressDialog dialog(f_->impl(), &f_->owner);
        dialog.show();
        const QString given = "converting... (1 / 1)\n" + path;
        dialog.setStatusText(given.toStdWString());
        QCOMPARE(dialog.statusText(), given);
        QLabel* label = dialog.statusLabel();
        const QStringList lines = label->text().split('\n');
        QCOMPARE(lines.front(), QStringLiteral("converting... (1 / 1)"));
        for (const QString& line : lines)
            QVERIFY2(label->fontMetrics().horizontalAdvance(line) <= label->contentsRect().width(), qPrintable(line));
        QCOMPARE(lines.size() * label->fontMetrics().lineSpacing() <= label->height(), true);
        const QString shown = lines.mid(1).join(QString());
        QVERIFY2(shown.endsWith(name), qPrintable(shown));
        QCOMPARE(shown != path, shortened);
        if (shortened) {
            QVERIFY2(shown.contains(QStringLiteral("…")), qPrintable(shown));
            QCOMPARE(label->toolTip(), given);
        }
    }

    // The count beside the status, and the time left once the batch has
    // run for two seconds; none once every file is reported.
    void theCountAndTheTimeLeft() {
        qvl::ProgressDialog dialog(f_->impl(), &f_->owner);
        dialog.show();
        dialog.setProgress(0, 10);
        QCOMPARE(dialog.countLabel()->text(), QStringLiteral("0 of 10"));
        dialog.setProgress(1, 10);
        QCOMPARE(dialog.countLabel()->text(), QStringLiteral("1 of 10"));
        QTest::qWait(2100);
        dialog.setProgress(2, 10);
        const QStringList lines = dialog.countLabel()->text().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("2 of 10"));
        QVERIFY2(lines[1].startsWith("about ") && lines[1].endsWith(" left"), qPrintable(lines[1]));
        QCOMPARE(dialog.progressBar()->value(), 2);
        QCOMPARE(dialog.progressBar()->maximum(), 10);
        dialog.setProgress(10, 10);
        QCOMPARE(dialog.countLabel()->text(), QStringLiteral("10 of 10"));
        QCOMPARE(dialog.progressBar()->value(), 10);
    }

    // If the dialog ends some other way than by its button, exec still waits
    // the worker out (answering its calls) instead of leaving it blocked.
    void dialogEndedEarlyStopsTheBatchWithoutDeadlock() {
        f_->addImage("1.png");
        f_->addGate("2.png");
        for (const char* name : {"3.png", "4.png", "5.png"}) f_->addImage(name);
        bool hidden = false;
        f_->execWith([&](qvl::ProgressDialog* dialog) {
            if (!hidden) {
                if (dialog == nullptr || !dialog->statusLabel()->text().startsWith("converting... (2 / 5)")) return;
                dialog->hide();
                hidden = true;
            }
            f_->releaseGate();
        });
        QVERIFY(!f_->gaveUp);
        QCOMPARE(f_->impl().requestCount, 5u);
        QCOMPARE(f_->impl().successCount, 1u);
        QVERIFY(!QFile::exists(f_->path("3.ico")));
    }

    // Once the batch is over the button turns to OK, but a press closes the
    // dialog only after the worker's last call on it: exec would otherwise
    // wait on a worker that still waits for the dialog.
    void okClosesOnlyAfterTheWorkersLastCall() {
        qvl::ProgressDialog dialog(f_->impl(), &f_->owner);
        dialog.show();
        QSignalSpy finished(&dialog, &QDialog::finished);
        QCOMPARE(dialog.button()->text(), QStringLiteral("Cancel"));
        QVERIFY(dialog.button()->isEnabled());
        QVERIFY(f_->impl().dialog == &dialog);

        f_->impl().buttonMode = qvl::ButtonMode::Close;  // stored by the worker; its last calls are on the way
        QTest::mouseClick(dialog.button(), Qt::LeftButton);
        QTest::keyClick(&dialog, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QCOMPARE(finished.count(), 0);
        QVERIFY(!f_->impl().cancelRequested);

        // The worker (an empty batch, released when the dialog showed) makes
        // those calls; this thread answers them while it waits.
        std::thread worker([this] { f_->impl().work(); });
        QTRY_VERIFY(dialog.button()->text() == "OK" && dialog.button()->isEnabled());
        worker.join();
        QTest::keyClick(&dialog, Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        QCOMPARE(LogLines(dialog).last(), QStringLiteral("completed."));
    }

    // When the dialog cannot come up the worker is released with nothing to
    // talk to, and converts nothing: the window would otherwise wait, with
    // no dialog, while the whole batch ran.
    void aDialogThatCannotComeUpConvertsNothing() {
        f_->addImage("1.png");
        f_->addImage("2.png");
        NoDialogShell shell(f_->impl());
        QCOMPARE(f_->impl().runBehindDialog(shell), -1);
        QCOMPARE(QDir(f_->dir.path()).entryList(QDir::Files, QDir::Name), (QStringList{"1.png", "2.png"}));
        QCOMPARE(f_->impl().requestCount, 2u);
        QCOMPARE(f_->impl().successCount, 0u);
        QVERIFY(f_->impl().cancelRequested);
        QCOMPARE(f_->impl().buttonMode.load(), qvl::ButtonMode::Close);  // the worker ran to its end
        QVERIFY(f_->impl().dialog == nullptr);
    }

    // Each name of the table takes one line of the log, its control
    // characters shown as escapes, as high as every other line.
    void namesWithControlCharactersTakeOneLogLineEach() {
        QStringList shown;
        for (const qvl::test::ShownName& row : qvl::test::kShownNames) {
            shown << "succeeded " + f_->path(QString::fromUtf8(row.shown));
            f_->addImage(QString::fromUtf8(row.name));
        }
        QStringList log;
        std::vector<int> heights;
        f_->execWith([&](qvl::ProgressDialog* dialog) {
            if (dialog == nullptr || dialog->button()->text() != "OK" || !dialog->button()->isEnabled()) return;
            log = LogLines(*dialog);
            QListWidget* list = dialog->logList();
            QStyleOptionViewItem option;
            option.initFrom(list);
            for (int i = 0; i < list->count(); ++i)
                heights.push_back(list->itemDelegate()->sizeHint(option, list->model()->index(i, 0)).height());
            QTest::mouseClick(dialog->button(), Qt::LeftButton);
        });
        QVERIFY(!f_->gaveUp);
        QCOMPARE(log.mid(3, shown.size()), shown);
        for (const int height : heights) QCOMPARE(height, heights.front());
    }

    void logScrollRangeFollowsTheWidestLineAndShowsTheLast() {
        qvl::ProgressDialog dialog(f_->impl(), &f_->owner);
        dialog.show();
        QListWidget* log = dialog.logList();
        QScrollBar* bar = log->horizontalScrollBar();
        const std::wstring wide(150, L'W');
        const int wideWidth = log->fontMetrics().horizontalAdvance(QString::fromStdWString(wide));
        QVERIFY(wideWidth > log->viewport()->width());

        dialog.addLogLine(L"convert start");
        dialog.addLogLine(wide);
        QTRY_VERIFY(bar->maximum() + log->viewport()->width() >= wideWidth);
        const int widest = bar->maximum();

        dialog.addLogLine(L"x");
        QApplication::processEvents();
        log->doItemsLayout();  // a full layout must not narrow it either
        QCOMPARE(bar->maximum(), widest);
        QVERIFY(log->visualItemRect(log->item(2)).width() >= wideWidth);  // nor cut the shorter line

        for (int i = 0; i < 40; ++i) dialog.addLogLine(L"line " + std::to_wstring(i));
        QListWidgetItem* last = log->item(log->count() - 1);
        QVERIFY(log->visualItemRect(last).top() >= log->viewport()->height());
        dialog.showLastLogLine();
        const QRect shown = log->visualItemRect(last);
        QVERIFY(shown.top() >= 0);
        QVERIFY(shown.bottom() < log->viewport()->height());
        QCOMPARE(log->currentRow(), log->count() - 1);
        QCOMPARE(LogLines(dialog).mid(0, 3), (QStringList{"convert start", QString::fromStdWString(wide), "x"}));
    }

    void isCentredOnANormalOwnerElseOnTheScreen_data() {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("onOwner");
        QTest::newRow("normal owner") << "normal" << true;
        QTest::newRow("minimised owner") << "minimised" << false;
        QTest::newRow("no owner") << "none" << false;
    }
    void isCentredOnANormalOwnerElseOnTheScreen() {
        QFETCH(QString, owner);
        QFETCH(bool, onOwner);
        f_->owner.setGeometry(20, 20, 600, 420);  // off the screen's centre
        if (owner == "minimised") f_->owner.showMinimized();
        QTRY_COMPARE(f_->owner.isMinimized(), owner == "minimised");
        qvl::ProgressDialog dialog(f_->impl(), owner == "none" ? nullptr : &f_->owner);
        dialog.show();
        const QRect area = onOwner ? f_->owner.frameGeometry() : dialog.screen()->availableGeometry();
        const QPoint offset = dialog.frameGeometry().center() - area.center();
        QVERIFY2(std::abs(offset.x()) <= 1 && std::abs(offset.y()) <= 1,
                 qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
    }

    void isAToolWindowDraggedByItsSurface() {
        qvl::ProgressDialog dialog(f_->impl(), &f_->owner);
        dialog.show();
        const Qt::WindowFlags flags = dialog.windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(!(flags & Qt::WindowCloseButtonHint));
        QVERIFY(!(flags & Qt::WindowSystemMenuHint));
        QVERIFY(dialog.windowTitle().isEmpty());
        QVERIFY(dialog.isModal());
        QVERIFY(dialog.parentWidget() == &f_->owner);

        const auto drag = [](QWidget* target, QPoint at, QPoint by) {
            const QPoint global = target->mapToGlobal(at);
            QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            QMouseEvent move(QEvent::MouseMove, at + by, global + by, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &move);
            QMouseEvent release(QEvent::MouseButtonRelease, at + by, global + by, Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(target, &release);
        };
        const QPoint start = dialog.frameGeometry().topLeft();
        drag(&dialog, QPoint(3, 3), QPoint(30, 20));
        QTRY_COMPARE(dialog.frameGeometry().topLeft(), start + QPoint(30, 20));
        // A press on a control is the control's.
        drag(dialog.logList()->viewport(), QPoint(5, 5), QPoint(-25, 10));
        QApplication::processEvents();
        QCOMPARE(dialog.frameGeometry().topLeft(), start + QPoint(30, 20));
    }

private:
    std::unique_ptr<Fixture> f_;
};

QTEST_MAIN(ProgressDialogTest)
#include "test_progress_dialog.moc"
