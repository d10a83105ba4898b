#pragma once
// A batch run the way a dialog runs it, with a view that records every call
// the worker makes on the dialog's controls.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "batch/iconsavedialog.h"

namespace qvl::test {

class RecordingView final : public iProgressView {
public:
    void setStatusText(const std::wstring& text) override {
        record(L"status: " + text);
        status = text;
        if (onStatus) onStatus(text);
    }
    void addLogLine(const std::wstring& text) override {
        if (onLog) onLog(text);
        record(L"log: " + text);
        log.push_back(text);
    }
    void showLastLogLine() override { record(L"show last"); }
    void setButtonText(const std::wstring& text) override {
        button = text;
        record(L"button: " + text);
    }
    void enableButton() override {
        enabled = true;
        record(L"enable");
    }
    void disableButton() override {
        enabled = false;
        record(L"disable");
    }
    // Kept apart from `calls`: the bar is beside the texts, not among them.
    void setProgress(std::uint32_t reported, std::uint32_t requested) override {
        progress.emplace_back(reported, requested);
    }

    std::vector<std::wstring> calls, log;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    std::wstring status, button;
    bool enabled = false;
    // Called with each call as it is recorded (from the worker's thread).
    std::function<void(const std::wstring&)> onStatus, onLog, onCall;

private:
    void record(const std::wstring& call) {
        calls.push_back(call);
        if (onCall) onCall(call);
    }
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
        std::thread worker([&] { result = impl().work(); });
        impl().attachView(view_);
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
