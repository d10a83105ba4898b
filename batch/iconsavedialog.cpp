#include "batch/iconsavedialog.h"

#include <exception>

#include "engine/helper.h"
#include "foundation/formatstring.h"

namespace qvl {

IconSaveDialog::IconSaveDialog() : impl_(std::make_unique<Impl>()) {}
IconSaveDialog::~IconSaveDialog() = default;

void IconSaveDialog::Impl::setButtonMode(std::int32_t mode) {
    buttonMode = mode;
    if (dialog == nullptr) return;
    if (mode == 0) dialog->setButtonText(L"Cancel");
    if (mode == 1) dialog->setButtonText(L"OK");
}

std::vector<std::uint32_t> IconSaveDialog::Impl::iconSizes() const {
    return explicitSizes.empty() ? IconSizesOf(settings.iconSizeFlags) : explicitSizes;
}

int IconSaveDialog::Impl::run() {
    readyEvent.wait();
    requestCount = 0;
    successCount = 0;
    int result = 0;
    const std::vector<std::uint32_t> sizes = iconSizes();

    if (sizes.empty()) {
        dialog->setStatusText(L"icon size not selected.");
    } else {
        try {
            dialog->addLogLine(L"convert start");
            std::wstring sizeLine = L"icon size...";
            for (std::uint32_t size : sizes) sizeLine += FormatString(L" x%d", static_cast<int>(size));
            dialog->addLogLine(sizeLine);
            dialog->addLogLine(FormatString(L"bitmap interpolation algorithm is %s",
                                            GetInterpolationModeName(settings.interpolationMode).c_str()));

            const auto requests = static_cast<std::uint32_t>(files.size());
            requestCount = requests;
            for (std::uint32_t i = 0; i < requests; ++i) {
                if (cancelRequested) break;
                const std::wstring& path = files[i];
                try {
                    dialog->setStatusText(FormatString(L"converting... (%I32d / %I32d)\n%s",
                                                       static_cast<int>(i + 1), static_cast<int>(requests),
                                                       path.c_str()));
                    SaveImageAsIcon(factory, path, std::span<const std::uint32_t>(sizes),
                                    settings.interpolationMode);
                    ++successCount;
                    dialog->addLogLine(FormatString(L"succeeded %s", path.c_str()));
                } catch (const std::exception& e) {
                    dialog->addLogLine(FormatString(L"failed %S", e.what()));
                }
                dialog->showLastLogLine();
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

    // The worker's last use of the dialog: after this it may close at any time.
    setButtonMode(1);
    dialog->enableButton();
    return result;
}

}  // namespace qvl
