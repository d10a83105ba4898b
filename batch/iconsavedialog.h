#pragma once
// One batch of conversions behind a modal progress dialog. The state, the
// worker and the protocol between them and the dialog are portable; each
// shell realises the dialog and `exec`.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "batch/pool.h"
#include "batch/progressview.h"
#include "batch/readysignal.h"
#include "engine/combine.h"
#include "engine/conversionsettings.h"
#include "engine/iconchoices.h"
#include "engine/imaging/imaging.h"
#include "intake/filelist.h"

namespace qvl {

// What the dialog's one button does when pressed.
enum class ButtonMode : std::int32_t {
    Cancel = 0,  // reads "Cancel": stops the batch after the files in hand
    Close = 1,   // reads "OK": closes the dialog
};

// What a press of the button comes to, for the shell to carry out.
enum class ButtonPress {
    Ignore,  // the batch has ended but the worker still owes the dialog a call
    Cancel,  // the batch stops at its next file; the button is now disabled
    Close,   // the worker is done with the dialog: end the modal loop
};

// A window shell's part of a batch; IconSaveDialog::Impl::runBehindDialog
// calls these in order on the user-interface thread.
class iDialogShell {
public:
    virtual ~iDialogShell() = default;
    // Starts the thread that calls Impl::work. False (or an exception) when
    // it cannot start; then nothing else is called.
    virtual bool startWorker() = 0;
    // Shows the modal progress dialog and returns its result once it has
    // ended. Its dialog calls Impl::attachView once it has initialised and
    // Impl::pressButton for every press of its button.
    virtual int runModalLoop() = 0;
    // Answers the worker's calls on the dialog until its thread has ended.
    virtual void pumpUntilWorkerEnds() noexcept = 0;
};

class IconSaveDialog {
public:
    class Impl;
    IconSaveDialog();
    ~IconSaveDialog();
    IconSaveDialog(const IconSaveDialog&) = delete;
    IconSaveDialog& operator=(const IconSaveDialog&) = delete;

    Impl& impl() noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class IconSaveDialog::Impl {
public:
    // The shell's main window that owns the dialog (a QWidget* or an HWND).
    void* owner = nullptr;
    // Released once the dialog has initialised and `dialog` is known.
    ReadySignal readyEvent;
    // The dialog's controls; null until the dialog initialises.
    iProgressView* dialog = nullptr;
    ImagingFactory factory;
    ConversionSettings settings;
    FileList files;
    // Non-null: the batch's files come from here instead, read as the batch
    // goes (the command line's lists, which may hold millions of names).
    std::shared_ptr<iFileSequence> fileStream;
    // Sizes the menu does not offer (the command line's --sizes); empty: the
    // sizes `settings` selects.
    std::vector<std::uint32_t> explicitSizes;
    std::atomic<ButtonMode> buttonMode{ButtonMode::Cancel};
    std::atomic<bool> cancelRequested{false};
    // How many files convert at once (the command line's --jobs); 1 converts
    // one after another. The log reads the same for every count.
    std::uint32_t jobs = DefaultJobCount();
    // The folder every icon goes into (the command line's --output-dir),
    // named after its source's last component; empty: each beside its source.
    std::wstring iconFolder;
    // Non-empty: the files are the sources of this one icon (the command
    // line's --combine), a batch of one request. Without explicitSizes the
    // entries are the sources' own sizes.
    std::wstring combineOutput;
    // Of the last combined icon: sources left out for a later one of their size.
    std::vector<SameSizeSources> combineSameSize;

    // What the last run did, for callers that report it (the command line).
    std::uint32_t requestCount = 0;
    std::uint32_t successCount = 0;
    // While a file's "succeeded"/"failed" line is being added: the file it
    // reports (for a combined icon that failed, the source that failed it,
    // else the icon). Empty for every other line.
    std::wstring reportedFile;
    // Meanwhile, for a "failed" line: what was thrown (an IconWriteFailure
    // when the icon, not the source, failed).
    std::exception_ptr reportedFailure;

    // What every front end hands a batch: the imaging factory, the files,
    // the settings of the moment and the window that owns the dialog.
    void prepare(ImagingFactory imaging, FileList list, const ConversionSettings& chosen,
                 void* ownerWindow = nullptr);

    // Stores the mode and, once the dialog is known, relabels its button.
    void setButtonMode(ButtonMode mode);

    // The batch: 0 when it ran to its end or no size was selected, -1 when an
    // exception ended it early. Frees the button on every path.
    int run();

    // The worker thread's whole body: waits for the dialog, runs the batch,
    // and frees the button whatever happens. Never throws.
    int work() noexcept;

    // Runs the batch on a worker thread behind the modal progress dialog,
    // owned by `owner`, and returns when the user closes it: 0 after "OK",
    // -1 when the batch could not start. Never throws. Each window shell
    // defines it over runBehindDialog; the command line runs `run` itself.
    int exec();

    // The protocol around the worker, for `exec`: starts it, runs the modal
    // loop, then either hands the worker the idle view (the dialog never came
    // up, so nothing is converted) or cancels the rest of the batch (the
    // dialog ended before the worker let go), and answers its calls until it
    // ends. The modal loop's result, or -1 when the worker could not start.
    int runBehindDialog(iDialogShell& shell) noexcept;

    // The dialog has initialised (on its own thread): labels the button
    // "Cancel" and releases the worker to talk to `view`.
    void attachView(iProgressView& view) noexcept;

    // The dialog's button was pressed (on the dialog's thread). While the
    // batch runs this cancels it and disables the button; after it, the
    // dialog may close only once the worker has made its last call on it.
    ButtonPress pressButton();

    // The sizes this batch writes, in order.
    std::vector<std::uint32_t> iconSizes() const;

    // The icon file the source `source` is written to.
    std::wstring iconPathOf(const std::wstring& source) const;

private:
    // Adds a file's result line, with reportedFile naming it meanwhile.
    void reportLine(const std::wstring& file, const std::wstring& line, std::exception_ptr failure = nullptr);

    // The worker's last use of the dialog: relabels the button "OK", disabled
    // until the final call enables it.
    void letGo();

    // Set by the worker just before its last call on the dialog, which only
    // enables the button: a press that finds the button enabled may close.
    std::atomic<bool> workerLetGo_{false};
    IdleProgressView idle_;
};

}  // namespace qvl
