#pragma once
// A batch run the way a dialog runs it, with a view that records every call
// the worker makes on the dialog's controls.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../engine/scratch_dir.h"
#include "batch/iconsavedialog.h"

namespace qvl::test {

class RecordingView final : public iProgressView {
public:
    void setStatusText(const std::wstring& text) override {
        calls.push_back(L"status: " + text);
        status = text;
        if (onStatus) onStatus(text);
    }
    void addLogLine(const std::wstring& text) override {
        if (onLog) onLog(text);
        calls.push_back(L"log: " + text);
        log.push_back(text);
    }
    void showLastLogLine() override { calls.push_back(L"show last"); }
    void setButtonText(const std::wstring& text) override {
        calls.push_back(L"button: " + text);
        button = text;
    }
    void enableButton() override {
        calls.push_back(L"enable");
        enabled = true;
    }

    std::vector<std::wstring> calls, log;
    std::wstring status, button;
    bool enabled = false;
    std::function<void(const std::wstring&)> onStatus, onLog;
};

class BatchFixture : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        ASSERT_TRUE(Succeeded(CreateImagingFactory(impl().factory)));
    }
    IconSaveDialog::Impl& impl() { return dialog_.impl(); }

    // Runs the worker on a thread of its own, released the way a dialog does.
    int Run() {
        int result = 99;
        std::thread worker([&] { result = impl().run(); });
        impl().dialog = &view_;
        impl().setButtonMode(0);
        impl().readyEvent.set();
        worker.join();
        return result;
    }

    IconSaveDialog dialog_;
    RecordingView view_;
};

inline std::wstring Summary(int requests, int succeeded) {
    return L"convert finished.\nrequests  : " + std::to_wstring(requests) + L"\nsucceeded : " +
           std::to_wstring(succeeded) + L"\nfailed    : " + std::to_wstring(requests - succeeded) + L"\n";
}

}  // namespace qvl::test
