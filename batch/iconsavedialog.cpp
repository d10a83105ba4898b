#include "batch/iconsavedialog.h"

#include <exception>
#include <utility>

#include "batch/filekeys.h"
#include "batch/pool.h"
#include "engine/helper.h"
#include "foundation/escapecontrols.h"
#include "foundation/formatstring.h"

namespace qvl {

IconSaveDialog::IconSaveDialog() : impl_(std::make_unique<Impl>()) {}
IconSaveDialog::~IconSaveDialog() = default;

void IconSaveDialog::Impl::prepare(ImagingFactory imaging, FileList list, const ConversionSettings& chosen,
                                   void* ownerWindow) {
    factory = std::move(imaging);
    files = std::move(list);
    settings = chosen;
    owner = ownerWindow;
}

void IconSaveDialog::Impl::setButtonMode(ButtonMode mode) {
    buttonMode = mode;
    if (dialog == nullptr) return;
    dialog->setButtonText(mode == ButtonMode::Cancel ? L"Cancel" : L"OK");
}

std::vector<std::uint32_t> IconSaveDialog::Impl::iconSizes() const {
    return explicitSizes.empty() ? IconSizesOf(settings.iconSizeFlags) : explicitSizes;
}

std::wstring IconSaveDialog::Impl::iconPathOf(const std::wstring& source) const {
    if (iconFolder.empty()) return IconPathFor(source);
    const bool joined = filekeys::IsPathSeparator(iconFolder.back());
    return iconFolder + (joined ? L"" : L"/") + IconPathFor(source.substr(filekeys::NameStart(source)));
}

void IconSaveDialog::Impl::reportLine(const std::wstring& file, const std::wstring& line, std::exception_ptr failure) {
    reportedFile = file;
    reportedFailure = std::move(failure);
    dialog->addLogLine(line);
    reportedFile.clear();
    reportedFailure = nullptr;
}

int IconSaveDialog::Impl::run() {
    readyEvent.wait();
    requestCount = 0;
    successCount = 0;
    int result = 0;
    IconRequest request = RequestOf(settings);
    request.sizes = iconSizes();
    const std::vector<std::uint32_t>& sizes = request.sizes;
    // A combined icon's sources are opened first, for the sizes its header
    // lists; one that cannot be is that icon's failure, reported below.
    const bool combining = !combineOutput.empty();
    CombinedIcon combined(factory);
    std::exception_ptr combineFailure;
    combineSameSize.clear();
    if (combining) {
        try {
            request.sizes = explicitSizes;
            combined.open(files, request);
            request.sizes = combined.sizes();
            combineSameSize = combined.plan().sameSize;
        } catch (const std::exception&) {
            combineFailure = std::current_exception();
        }
    }

    if (sizes.empty() && !combining) {
        dialog->setStatusText(L"icon size not selected.");
    } else {
        try {
            dialog->addLogLine(L"convert start");
            std::wstring sizeLine = L"icon size...";
            for (std::uint32_t size : sizes) sizeLine += FormatString(L" x%d", static_cast<int>(size));
            dialog->addLogLine(sizeLine);
            dialog->addLogLine(FormatString(L"bitmap interpolation algorithm is %s",
                                            GetInterpolationModeName(settings.interpolationMode).c_str()));
            // Only what differs from the defaults is said, so a default batch
            // logs what it always did.
            if (request.format != EntryFormat::Png)
                dialog->addLogLine(L"icon format is " + ChoiceName(kEntryFormats, request.format));
            if (request.fit != Fit::Stretch) dialog->addLogLine(L"icon fit is " + ChoiceName(kFits, request.fit));
            if (request.orientation != SourceOrientation::Auto) dialog->addLogLine(L"orientation tags are ignored");
            if (request.colour != SourceColour::Auto) dialog->addLogLine(L"colour profiles are ignored");

            FileListSequence listed(files);
            iFileSequence& sequence = fileStream ? *fileStream : listed;
            const auto requests = combining ? 1u : static_cast<std::uint32_t>(sequence.size());
            requestCount = requests;
            dialog->setProgress(0, requests);
            // A cancel before it starts leaves the icon unwritten, as it
            // leaves a batch's files.
            if (combining && !cancelRequested) {
                const std::wstring shown = EscapeControls(combineOutput);
                try {
                    dialog->setStatusText(FormatString(L"converting... (1 / 1)\n%s", shown.c_str()));
                    if (combineFailure) std::rethrow_exception(combineFailure);
                    combined.write(combineOutput);
                    ++successCount;
                    reportLine(combineOutput, FormatString(L"succeeded %s", shown.c_str()));
                } catch (const std::exception& e) {
                    const std::size_t source = combined.failedSource();
                    reportLine(source < files.size() ? files[source] : combineOutput,
                               FormatString(L"failed %S", e.what()), std::current_exception());
                }
                dialog->showLastLogLine();
                dialog->setProgress(1, 1);
            }
            // Several files convert at once; this thread reports each in
            // turn, so the log reads as if they had run one after another.
            // A combined icon's one request was made above.
            const std::uint32_t pooled = combining ? 0u : requests;
            const FileList noFiles;
            FileListSequence none(noFiles);
            BatchPool pool(combining ? none : sequence, jobs, [this](const std::wstring& source) { return iconPathOf(source); },
                           cancelRequested, [&](const std::wstring& source, const std::wstring& icon) {
                               SaveImageAsIcon(factory, source, icon, request);
                           });
            for (std::uint32_t i = 0; i < pooled; ++i) {
                if (!pool.started(i)) break;
                const std::wstring& path = pool.source(i);
                try {
                    // A name is shown with its control characters escaped: it
                    // must neither add a log line nor reach a terminal raw.
                    const std::wstring shown = EscapeControls(path);
                    dialog->setStatusText(FormatString(L"converting... (%I32d / %I32d)\n%s",
                                                       static_cast<int>(i + 1), static_cast<int>(requests),
                                                       shown.c_str()));
                    pool.finished(i);
                    ++successCount;
                    reportLine(path, FormatString(L"succeeded %s", shown.c_str()));
                } catch (const std::exception& e) {
                    reportLine(path, FormatString(L"failed %S", e.what()), std::current_exception());
                }
                dialog->showLastLogLine();
                dialog->setProgress(i + 1, requests);
                pool.reported(i);
            }

            dialog->setStatusText(FormatString(
                L"convert finished.\nrequests  : %I32d\nsucceeded : %I32d\nfailed    : %I32d\n",
                static_cast<int>(requests), static_cast<int>(successCount),
                static_cast<int>(requests - successCount)));
            dialog->addLogLine(cancelRequested ? L"canceled." : L"completed.");
        } catch (const std::exception&) {
            result = -1;
        }
    }

    letGo();
    return result;
}

void IconSaveDialog::Impl::letGo() {
    // A press between here and the enable below must not find the button:
    // the dialog would end while the worker still owes it that call.
    dialog->disableButton();
    setButtonMode(ButtonMode::Close);
    workerLetGo_ = true;
    dialog->enableButton();
}

int IconSaveDialog::Impl::work() noexcept {
    try {
        return run();
    } catch (...) {
        // run frees the button on every path it knows; should anything else
        // escape, free it here so the dialog can still close.
        try {
            letGo();
        } catch (...) {
        }
        return -1;
    }
}

void IconSaveDialog::Impl::attachView(iProgressView& view) noexcept {
    dialog = &view;
    try {
        setButtonMode(ButtonMode::Cancel);
    } catch (...) {
        // An unlabelled button still cancels; the batch runs all the same.
    }
    readyEvent.set();
}

ButtonPress IconSaveDialog::Impl::pressButton() {
    if (buttonMode == ButtonMode::Cancel) {
        cancelRequested = true;
        if (dialog != nullptr) dialog->disableButton();
        return ButtonPress::Cancel;
    }
    return workerLetGo_ ? ButtonPress::Close : ButtonPress::Ignore;
}

int IconSaveDialog::Impl::runBehindDialog(iDialogShell& shell) noexcept {
    dialog = nullptr;
    workerLetGo_ = false;
    try {
        if (!shell.startWorker()) return -1;
    } catch (...) {
        return -1;
    }

    int result = -1;
    try {
        result = shell.runModalLoop();
    } catch (...) {
        result = -1;
    }

    if (dialog == nullptr) {
        // The dialog never came up: the waiting worker is released with
        // nothing to talk to and no file to convert.
        cancelRequested = true;
        dialog = &idle_;
        readyEvent.set();
    } else if (!workerLetGo_) {
        // The dialog ended before the worker was done with it (it was hidden,
        // or the application is quitting): stop at its next file.
        cancelRequested = true;
    }
    // The worker's calls are answered until it ends, so it never outlives
    // this Impl; no input reaches the window meanwhile.
    shell.pumpUntilWorkerEnds();
    dialog = nullptr;
    return result;
}

}  // namespace qvl
