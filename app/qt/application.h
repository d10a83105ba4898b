#pragma once
// The Linux window shell: one main window that shows the drop hint, keeps
// the conversion settings behind its context menu, and runs a batch behind
// the modal progress dialog for every accepted drop.

#include <memory>

#include "intake/filelist.h"

class QWidget;

namespace qvl {

class SingleInstance;

class Application {
public:
    class Impl;

    // Touches no platform object: the window is made by `setup`.
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // `setup`, then the event loop until the main window closes. 0 after a
    // normal close; -1 when setup failed, once the failure has been shown in
    // the "エラー" box. Needs a QApplication. `files` (the command line's)
    // are converted as one drop once the window is shown.
    int run(const FileList& files = {});

    // Creates the imaging factory, loads the settings, creates the main
    // window at its stored or default place and shows it. Throws
    // std::exception when something it needs cannot be made.
    void setup();

    // Brings the main window forward and gives it the focus: another start
    // asked for it.
    void activate();

    // Converts `files` as one drop once the batch in hand (if any) is over:
    // another start handed them over. Returns at once: false when the list
    // could not be queued.
    bool handOver(const FileList& files);

    // Answers what later starts ask through `instance`, the running one's
    // socket: `activate` for a start without files, `handOver` for one with
    // them (its result is the start's answer); for as long as this
    // Application lives.
    void answerLaterStarts(SingleInstance& instance);

    // The main window; null before `setup`.
    QWidget* mainWindow() const noexcept;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvl
