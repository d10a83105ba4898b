#pragma once
// One batch of conversions behind a modal progress dialog. The state and the
// worker are portable; each shell realises the dialog and `exec`.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/progressview.h"
#include "batch/readysignal.h"
#include "engine/conversionsettings.h"
#include "engine/imaging/imaging.h"
#include "intake/filelist.h"

namespace qvl {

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
    // Sizes beyond the menu's three (the command line's --sizes); empty: the
    // sizes `settings` selects.
    std::vector<std::uint32_t> explicitSizes;
    // 0: the button reads "Cancel" and cancels; 1: it reads "OK" and closes.
    std::atomic<std::int32_t> buttonMode{0};
    std::atomic<bool> cancelRequested{false};

    // What the last run did, for callers that report it (the command line).
    std::uint32_t requestCount = 0;
    std::uint32_t successCount = 0;

    // Stores the mode and, once the dialog is known, relabels its button.
    void setButtonMode(std::int32_t mode);

    // The batch: 0 when it ran to its end or no size was selected, -1 when an
    // exception ended it early. Frees the button on every path.
    int run();

    // Runs the batch on a worker thread behind the modal progress dialog,
    // owned by `owner`, and returns when the user closes it: 0 after "OK",
    // -1 when the batch could not start. Never throws. Each window shell
    // defines it; the command line runs `run` itself.
    int exec();

    // The sizes this batch writes, in order.
    std::vector<std::uint32_t> iconSizes() const;
};

}  // namespace qvl
