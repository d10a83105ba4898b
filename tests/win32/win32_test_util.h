#pragma once
// What the Win32 window tests share: a scratch folder with OLE set up, an
// application whose window lives in this process, message pumping, reading
// controls, and screen captures.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/forwarding_factory.h"
#include "tests/support/scratch_dir.h"
#include "app/win32/application.h"
#include "engine/imaging/imaging.h"

namespace qvl::test {

inline const std::filesystem::path kData = QVL_TEST_DATA;

// Handles this thread's messages for about `ms` milliseconds.
void Pump(int ms);
// Handles messages until `done` holds or `ms` milliseconds have passed.
bool PumpUntil(const std::function<bool()>& done, int ms = 20000);
// Removes every waiting message, WM_QUIT included.
void Drain();
// For a thread that drives the user-interface thread: checks `done` every few
// milliseconds, handling no messages, until it holds or `ms` have passed.
bool WaitUntil(const std::function<bool()>& done, int ms = 30000);

// %APPDATA%\quorvel, where the window keeps its files unless the current
// folder holds them; each test process has an %APPDATA% of its own.
std::filesystem::path UserSettingsFolder();

std::wstring WindowText(HWND window);
// Every text of the window's children, one after another, a line each.
std::wstring ChildTexts(HWND window);
// The first visible top-level window of that thread with that class
// ("#32770" for a dialog), or null.
HWND FindThreadWindow(DWORD thread, const wchar_t* className);
// The visible top-level window of that class ("#32770" for a dialog) of
// another process, or null.
HWND WindowOfProcess(DWORD pid, const wchar_t* className);
std::vector<std::wstring> ListBoxLines(HWND list);
UINT ItemState(HMENU menu, UINT id);

// The Unix name Wine gives a Windows path.
std::string UnixPath(const std::wstring& path);
// Runs `script` with the Unix /bin/sh and returns its exit status once it
// has ended (-1 when it could not run or did not end within 20 s); what it
// starts in the background keeps running.
int UnixShell(const std::string& script);

// Real input, as a user's keyboard and mouse give it: xdotool (a Unix
// program, which Wine starts as such) sends XTest events to the X server, and
// Wine hands them on as hardware input to the window under the pointer or
// with the focus. `commands` are xdotool's, such as "key shift+F10". Returns
// once xdotool has ended; false when it is missing or fails.
bool RealInput(const std::string& commands);
// Types `text` as real key presses, through xdotool's
// `type --file`, so no shell quoting stands between the text and the keys.
bool RealTyping(const std::wstring& text);

// quorvel.exe started as its own process, ended when still running as the
// record goes.
struct Process {
    PROCESS_INFORMATION info{};
    bool started = false;
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();
    // The exit code, or -2 when it does not end in time.
    int wait(DWORD ms = 60000);
};
// The program's Windows path.
std::wstring AppPath();
// Starts it with `arguments` in `folder`.
::testing::AssertionResult Launch(Process& p, const std::wstring& arguments, const std::filesystem::path& folder);

// The screen point at the centre of the window's client area.
POINT ClientCentre(HWND window);

// The screen's pixels under the window's client area, as 0x00RRGGBB.
struct Capture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
Capture CaptureClient(HWND window);
// Writes the window's whole outer rectangle from the screen into
// QVL_SCREENSHOTS/<name>.bmp and prints where it went.
void SaveScreenshot(HWND window, const std::string& name);

// The real factory, except that each decoder waits until the test opens the
// gate: a batch held in its first file is surely still running while the
// test looks at it.
class GatedFactory final : public ForwardingFactory {
public:
    explicit GatedFactory(ImagingFactory real)
        : ForwardingFactory(std::move(real)), gate_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~GatedFactory() override { CloseHandle(gate_); }
    GatedFactory(const GatedFactory&) = delete;
    GatedFactory& operator=(const GatedFactory&) = delete;

    void open() { SetEvent(gate_); }

    HRESULT createDecoderFromFilename(const std::wstring& path,
                                      std::shared_ptr<iBitmapDecoder>& decoder) override {
        WaitForSingleObject(gate_, 60000);
        return real_->createDecoderFromFilename(path, decoder);
    }

private:
    HANDLE gate_;
};

// A scratch current folder with COM and OLE for this thread, and an
// Application that `start` sets up (its window shown and painted once).
class AppTest : public ScratchDir {
protected:
    void SetUp() override;
    void TearDown() override;

    Application::Impl& start();
    // Closes the window as the user would and lets its destruction run.
    void closeWindow();

    std::unique_ptr<Application> app;
};

}  // namespace qvl::test
