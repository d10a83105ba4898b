/*
 * Drives a window application from tests and reads back what it shows, either inside the test
 * process or as a program started on its own. Inside the process, AppTest owns the Application and
 * the pumping functions run its messages on the calling thread; for a separate program, Launch
 * fills a Process and the window is looked up by process id. Real keyboard input passes from
 * RealTyping through RealInput to UnixShell, which relies on Wine to reach /bin/sh. Static objects
 * set up a process-wide deadline and register a private %APPDATA% before any test starts.
 */
#include "win32_test_util.h"

#include <commctrl.h>
#include <ole2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

namespace qvl::test {
namespace {

// Ends a hung test with a failure instead of hanging the run: every test
// runs in a process of its own, so one deadline per process is one per test.
constexpr DWORD kWatchdogMs = 120000;

struct Watchdog {
    // Runs during static initialisation, so the time counts from process start and covers test
    // set-up too. The thread captures nothing and is detached, so it needs no join when the
    // process ends normally.
    Watchdog() {
        std::thread([] {
            Sleep(kWatchdogMs);
            std::fprintf(stderr, "watchdog: the test did not end within %lu s; stopping it as failed\n",
                         static_cast<unsigned long>(kWatchdogMs / 1000));
            std::fflush(stderr);
            // Ends the process without running destructors or exit handlers, which could block on
            // whatever is hung. That is why stderr is flushed by hand first.
            TerminateProcess(GetCurrentProcess(), 3);
        }).detach();
    }
} watchdog;

// The window keeps its files in %APPDATA%\quorvel when the current folder
// holds none: each test process gets an %APPDATA% of its own, so no test
// reads what another left there.
class PrivateAppData : public ::testing::Environment {
public:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The process id alone could repeat after a crashed run left its folder behind, so the
        // tick count is added to keep the name fresh.
        folder_ = std::filesystem::path(temp) /
                  ("qvl-appdata-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()));
        std::filesystem::create_directories(folder_);
        // Changes this process's environment block. Programs started by Launch inherit it, because
        // Launch passes no environment of its own to CreateProcessW.
        SetEnvironmentVariableW(L"APPDATA", folder_.c_str());
    }
    void TearDown() override {
        // With an error code, remove_all reports a file that is still held open instead of
        // throwing out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};
// GoogleTest takes ownership of the environment and deletes it. Registration has to come before
// RUN_ALL_TESTS, which static initialisation ensures.
[[maybe_unused]] ::testing::Environment* const appData = ::testing::AddGlobalTestEnvironment(new PrivateAppData);

}  // namespace

// Reads the variable afresh at each call, so the answer follows PrivateAppData once its SetUp has
// run. The folder is named here, not created.
std::filesystem::path UserSettingsFolder() {
    wchar_t value[MAX_PATH] = {};
    GetEnvironmentVariableW(L"APPDATA", value, MAX_PATH);
    return std::filesystem::path(value) / "quorvel";
}

void Pump(int ms) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    MSG msg;
    // The deadline is checked between rounds that empty the queue, so a slow handler can make the
    // call last longer than `ms`. With `ms` at 0 no message is handled.
    while (GetTickCount64() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is dropped so that a test can go on pumping after its window has posted it.
            if (msg.message == WM_QUIT) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Sleeps until a message arrives or 5 ms pass; without it the loop would spin at full load
        // while the queue is empty.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

namespace {

// Checks `done` between steps until it holds or `ms` milliseconds have passed.
bool StepUntil(const std::function<bool()>& done, int ms, void (*step)()) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    // The condition is checked before the deadline, so it is tested at least once even with `ms`
    // at 0, and a condition that came true during the last step still counts as success.
    while (!done()) {
        if (GetTickCount64() >= end) return false;
        step();
    }
    return true;
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done, int ms) {
    return StepUntil(done, ms, [] { Pump(5); });
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
    return StepUntil(done, ms, [] { Sleep(5); });
}

void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Messages go out without TranslateMessage, so leftover key presses produce no new
        // character messages.
        if (msg.message != WM_QUIT) DispatchMessageW(&msg);
    }
}

std::wstring WindowText(HWND window) {
    // Asked of the window itself, as GetWindowText does only within one
    // process: for another process's edit control it would give the empty
    // caption the control was created with.
    DWORD_PTR length = 0;
    // The timeout keeps a test from hanging on a window whose thread has stopped handling
    // messages; after 5 s the text counts as empty.
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length)) return {};
    // WM_GETTEXT counts the terminating null in the buffer size but not in its result: a length of
    // 5 gives a buffer of 6 and a `copied` of 5.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 5000,
                             &copied))
        return {};
    // The text may have changed between the two messages, and the reported length may exceed the
    // real one, so the count actually copied decides, capped to leave out the terminator.
    text.resize(std::min<std::size_t>(copied, text.size() - 1));
    return text;
}

std::wstring ChildTexts(HWND window) {
    std::wstring all;
    // The enumeration also reaches children of children and finishes before it returns, so passing
    // the address of the local string is sound. A child without text still adds an empty line.
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) -> BOOL {
            *reinterpret_cast<std::wstring*>(data) += WindowText(child) + L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

HWND FindThreadWindow(DWORD thread, const wchar_t* className) {
    struct Search {
        const wchar_t* cls;
        HWND found;
    } search{className, nullptr};
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t cls[64] = {};
            GetClassNameW(window, cls, 64);
            // A dialog is shown only once its controls exist and it has been
            // initialised: found any earlier, its items would not be there yet.
            if (lstrcmpiW(cls, s->cls) != 0 || !IsWindowVisible(window)) return TRUE;
            // Returning FALSE ends the enumeration at the first match; `found` stays null when
            // nothing matches.
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WindowOfProcess(DWORD pid, const wchar_t* className) {
    struct Search {
        DWORD pid;
        const wchar_t* cls;
        HWND found;
    } search{pid, className, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t cls[64] = {};
            GetClassNameW(window, cls, 64);
            // The class name is compared with regard to case here, unlike in FindThreadWindow, so
            // callers must spell it as it was registered.
            if (owner != s->pid || lstrcmpW(cls, s->cls) != 0 || !IsWindowVisible(window)) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<std::wstring> ListBoxLines(HWND list) {
    std::vector<std::wstring> lines;
    // An error result is negative and so gives an empty list, as the loop never runs.
    const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const auto length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        // LB_GETTEXT writes a terminating null beyond the reported length, so the buffer has one
        // more character, which the resize below takes off again.
        std::wstring line(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line.data()));
        line.resize(static_cast<std::size_t>(length));
        lines.push_back(line);
    }
    return lines;
}

UINT ItemState(HMENU menu, UINT id) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STATE;
    // An id the menu does not hold gives all bits set. Compare with this value before testing
    // single state flags, since each flag would look set.
    if (!GetMenuItemInfoW(menu, id, FALSE, &info)) return 0xFFFFFFFFu;
    return info.fState;
}

// The Unix name Wine gives a Windows path, through its own export.
std::string UnixPath(const std::wstring& path) {
    using Convert = char*(CDECL*)(LPCWSTR);
    // The export exists under Wine and not in Windows itself; there the lookup gives null,
    // UnixPath returns an empty string and UnixShell reports -1.
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = convert != nullptr ? convert(path.c_str()) : nullptr;
    if (name == nullptr) return {};
    std::string result = name;
    // Wine allocates the name on the process heap and leaves it to the caller to free, so it is
    // copied into `result` first.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

int UnixShell(const std::string& script) {
    // Wine starts a Unix program without a handle to wait on, so the shell
    // leaves its exit status in a file of ours.
    static std::atomic<int> runs{0};
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // Process id and run counter together keep the status files of parallel test processes and of
    // successive calls apart.
    const std::filesystem::path status =
        std::filesystem::path(temp) /
        ("qvl-shell-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++runs) + ".status");
    const std::string unixStatus = UnixPath(status.wstring());
    // The status is written under another name and then renamed, so the waiting loop below cannot
    // see the file before its content is complete.
    const std::string whole =
        script + "; echo $? > '" + unixStatus + ".part' && mv '" + unixStatus + ".part' '" + unixStatus + "'";
    // The script stands between double quotes on the command line, so single quotes pass through
    // unchanged while a double quote inside it would need escaping.
    std::wstring line = L"Z:\\bin\\sh -c \"" + std::wstring(whole.begin(), whole.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (unixStatus.empty() ||
        !CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "cannot run /bin/sh\n");
        return -1;
    }
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    int code = -1;
    // WaitUntil handles no messages, so a window of the calling thread reacts to what the script
    // did only once that thread pumps again. On a timeout `code` keeps its -1.
    if (WaitUntil([&] { return std::filesystem::exists(status); }, 20000)) {
        std::ifstream(status) >> code;
        std::filesystem::remove(status);
    }
    return code;
}

bool RealInput(const std::string& commands) {
    // The commands go through the shell, so its quoting and expansion rules apply to them.
    const int code = UnixShell(std::string(QVL_XDOTOOL) + " " + commands);
    if (code != 0)
        std::fprintf(stderr, "xdotool %s: status %d (scripts/install-deps installs xdotool)\n", commands.c_str(), code);
    return code == 0;
}

bool RealTyping(const std::wstring& text) {
    static std::atomic<int> runs{0};
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path file = std::filesystem::path(temp) / ("qvl-typing-" + std::to_string(GetCurrentProcessId()) +
                                                                      "-" + std::to_string(++runs) + ".txt");
    // The first call measures and the second converts. As the length is given explicitly, no
    // terminating null is counted: one "é" gives a size of 2, and empty text gives 0.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // xdotool opens the file.
    std::ofstream(file, std::ios::binary) << utf8;
    const bool typed = RealInput("type --file '" + UnixPath(file.wstring()) + "'");
    std::filesystem::remove(file);
    return typed;
}

Process::~Process() {
    if (!started) return;
    // A wait of 0 ms merely asks whether the program still runs. One that does is ended with exit
    // code 99, so a test that fails early leaves no program behind.
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

int Process::wait(DWORD ms) {
    // Needs a process that Launch has started. A timeout leaves the handles open, so wait can be
    // called again; the calling thread handles no messages meanwhile.
    if (WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0) return -2;
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return static_cast<int>(code);
}

std::wstring AppPath() {
    std::wstring path = std::filesystem::path(QVL_APP).wstring();
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

::testing::AssertionResult Launch(Process& p, const std::wstring& arguments, const std::filesystem::path& folder) {
    const std::wstring app = AppPath();
    // The quotes keep a program path with spaces in one piece. `arguments` is appended as it is,
    // so the caller quotes its own parts.
    std::wstring line = L"\"" + app + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    DWORD error = 0;
    // Under load Wine's CreateProcessW now and then fails with
    // ERROR_INTERNAL_ERROR before anything of the program has run (1 start
    // in about 60 on a busy machine): that start alone is made once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Pass a Process that holds no started program: `info` is overwritten, and the earlier
        // handles would be lost.
        p.started = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   folder.wstring().c_str(), &startup, &p.info) != FALSE;
        if (p.started) return ::testing::AssertionSuccess();
        error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR) break;
        Sleep(200);
    }
    return ::testing::AssertionFailure() << "CreateProcessW failed with error " << error;
}

POINT ClientCentre(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height: 800 by 600
    // gives 400,300, which ClientToScreen then moves to screen coordinates.
    POINT centre{client.right / 2, client.bottom / 2};
    ClientToScreen(window, &centre);
    return centre;
}

namespace {

Capture CaptureRect(const RECT& r) {
    Capture c;
    c.width = r.right - r.left;
    c.height = r.bottom - r.top;
    // An empty rectangle, such as the client area of a minimised window, returns without pixels;
    // SaveScreenshot relies on that to write nothing.
    if (c.width <= 0 || c.height <= 0) return c;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = c.width;
    info.bmiHeader.biHeight = -c.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Copies from the screen, not from the window, so whatever covers the window at that moment is
    // in the picture.
    BitBlt(memory, 0, 0, c.width, c.height, screen, r.left, r.top, SRCCOPY);
    // GDI may batch its drawing, so it must be flushed before the bitmap's memory is read
    // directly.
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    // Rows of 32-bit pixels need no padding, so width times height covers the whole bitmap. The
    // copy has to be made before DeleteObject frees that memory.
    c.pixels.assign(p, p + static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
    // The top byte of each pixel is undefined in this format; clearing it lets tests compare
    // colours as plain numbers.
    for (auto& px : c.pixels) px &= 0x00FFFFFFu;
    // A bitmap still selected into a device context cannot be deleted, so the old one goes back
    // first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return c;
}

}  // namespace

Capture CaptureClient(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    OffsetRect(&client, origin.x, origin.y);
    return CaptureRect(client);
}

void SaveScreenshot(HWND window, const std::string& name) {
    RECT outer{};
    GetWindowRect(window, &outer);
    const Capture c = CaptureRect(outer);
    if (c.pixels.empty()) return;
    std::filesystem::create_directories(QVL_SCREENSHOTS);
    const std::filesystem::path path = std::filesystem::path(QVL_SCREENSHOTS) / (name + ".bmp");
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = c.width;
    // The negative height marks the rows as running from top to bottom, the order in which
    // CaptureRect delivers them.
    header.biHeight = -c.height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    const auto bytes = static_cast<DWORD>(c.pixels.size() * 4);
    file.bfType = 0x4D42;
    // The pixels follow directly after the two headers of 14 and 40 bytes, at offset 54. A capture
    // of 100 by 50 has 20000 bytes of pixels, so the file size is 20054.
    file.bfOffBits = sizeof(file) + sizeof(header);
    file.bfSize = file.bfOffBits + bytes;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof(file));
    out.write(reinterpret_cast<const char*>(&header), sizeof(header));
    out.write(reinterpret_cast<const char*>(c.pixels.data()), static_cast<std::streamsize>(bytes));
    std::printf("screenshot: %s\n", path.string().c_str());
}

void AppTest::SetUp() {
    ScratchDir::SetUp();
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    InitCommonControls();
    // Created after OLE is ready, yet without a window: that comes with start(), so a test can
    // prepare the application first.
    app = std::make_unique<Application>();
}

void AppTest::TearDown() {
    // The test may have closed the window itself or never called start(), so both the stored
    // handle and the window's existence are checked.
    if (app != nullptr && app->impl().window != nullptr && IsWindow(app->impl().window)) {
        DestroyWindow(app->impl().window);
    }
    // Remaining messages are dispatched while the Application still exists, as its window
    // procedure may use it. Then the application goes before OLE shuts down, so that COM objects
    // it holds are released in time.
    Drain();
    app.reset();
    OleUninitialize();
    ScratchDir::TearDown();
}

Application::Impl& AppTest::start() {
    Application::Impl& impl = app->impl();
    impl.setup();
    // Gives the window 50 ms to handle its first messages, painting among them, before the test
    // looks at it.
    Pump(50);
    return impl;
}

void AppTest::closeWindow() {
    HWND window = app->impl().window;
    // SendMessageW returns after the window has handled WM_CLOSE. Drain then dispatches what that
    // posted and removes a WM_QUIT, so the test can keep pumping.
    SendMessageW(window, WM_CLOSE, 0, 0);
    Drain();
}

}  // namespace qvl::test
