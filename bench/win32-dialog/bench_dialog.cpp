// The Win32 progress dialog against the batch behind it, under Wine: the
// real dialog 132 over a real batch of N copies of one image, watched from
// another thread the way a user's eyes would see it.
//
//   qvl-bench-dialog.exe IMAGE COUNT RUNS CLI [PER-FOLDER [ROOT]]
//
// PER-FOLDER (default 0: all in one) spreads the copies over folders of
// that many; ROOT (default the temporary folder) is where they go, e.g.
// Z:\dev\shm for a tmpfs. Both tell a cost of the file system (one big
// folder, the disk) from one of ours.
//
// Per run it prints
//   window   seconds from the start of exec to OK enabled (the window's batch)
//   tail     seconds from the last icon written to OK enabled
//   behind   the most and the median icons written but not yet counted in the
//            dialog (its log lines before it had a count), sampled every 2 ms
//   count behind  the most files the worker had reported beyond the
//            dialog's count ("12 of 500"); -1 for a dialog without one
//   cli      seconds of CLI --files-from on the same files, process included
//            (CLI "-": not run)
//   early/late  milliseconds between icons written, over the batch's first
//            and last 1000 files (a quarter of it when shorter): equal when
//            a file costs the same however far the batch is
// and the medians of all runs. Icons are removed between runs.

#include <windows.h>
#include <ole2.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/iconsavedialog.h"
#include "batch/win32/progressdialog.h"
#include "engine/imaging/imaging.h"

namespace fs = std::filesystem;

namespace {

double Now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

// The platform's factory; notes when each icon is in place.
class CountingFactory final : public qvl::iImagingFactory {
public:
    explicit CountingFactory(qvl::ImagingFactory real) : real_(std::move(real)) {}
    HRESULT createDecoderFromFilename(const std::wstring& p, std::shared_ptr<qvl::iBitmapDecoder>& d) override {
        return real_->createDecoderFromFilename(p, d);
    }
    HRESULT createFormatConverter(std::shared_ptr<qvl::iFormatConverter>& c) override {
        return real_->createFormatConverter(c);
    }
    HRESULT createStream(std::shared_ptr<qvl::iFileStream>& s) override { return real_->createStream(s); }
    HRESULT createPngEncoder(std::shared_ptr<qvl::iBitmapEncoder>& e) override { return real_->createPngEncoder(e); }
    HRESULT replaceFile(const std::wstring& source, const std::wstring& target) override {
        const HRESULT hr = real_->replaceFile(source, target);
        const double now = Now();
        lastWritten = now;
        {
            std::lock_guard lock(timesMutex);
            times.push_back(now);
        }
        ++written;
        return hr;
    }
    HRESULT deleteFile(const std::wstring& path) override { return real_->deleteFile(path); }

    std::atomic<int> written{0};
    std::atomic<double> lastWritten{0};
    std::mutex timesMutex;
    std::vector<double> times;  // when each icon was in place, in that order

private:
    qvl::ImagingFactory real_;
};

HWND FindDialog(DWORD thread) {
    struct Find {
        HWND found = nullptr;
    } find;
    EnumThreadWindows(
        thread,
        [](HWND w, LPARAM p) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(w, name, 16);
            if (std::wstring(name) == L"#32770" && IsWindowVisible(w)) {
                reinterpret_cast<Find*>(p)->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// The dialog's own texts, read without asking its thread.
std::wstring Text(HWND w) {
    wchar_t text[256] = {};
    InternalGetWindowText(w, text, 256);
    return text;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// Milliseconds an icon over the first and the last `span` icons written.
std::pair<double, double> EarlyAndLate(const std::vector<double>& times) {
    const std::size_t span = std::min<std::size_t>(1000, times.size() / 4);
    if (span < 2) return {0, 0};
    const double early = (times[span - 1] - times[0]) / static_cast<double>(span - 1);
    const double late = (times.back() - times[times.size() - span]) / static_cast<double>(span - 1);
    return {early * 1000, late * 1000};
}

double RunCli(const std::wstring& cli, const std::wstring& list) {
    std::wstring command = L"\"" + cli + L"\" --files-from \"" + list + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    si.hStdOutput = si.hStdError = nul;
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    (void)sa;
    PROCESS_INFORMATION pi{};
    const double start = Now();
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(nul);
        return -1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    const double seconds = Now() - start;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(nul);
    return seconds;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: qvl-bench-dialog IMAGE COUNT RUNS CLI [PER-FOLDER [ROOT]]\n");
        return 2;
    }
    const fs::path image = argv[1];
    const int count = std::stoi(argv[2]);
    const int runs = std::stoi(argv[3]);
    const std::wstring cli = argv[4];
    const int perFolder = argc > 5 ? std::stoi(argv[5]) : 0;
    const fs::path root = argc > 6 ? fs::path(argv[6]) : fs::temp_directory_path();
    OleInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    const fs::path folder = root / ("qvl-bench-dialog-" + std::to_string(count));
    fs::remove_all(folder);
    fs::create_directories(folder);
    qvl::FileList files;
    const fs::path list = folder / "list.txt";
    {
        std::ofstream names(list, std::ios::binary);
        for (int i = 0; i < count; ++i) {
            fs::path into = folder;
            if (perFolder > 0) {
                into /= "d" + std::to_string(i / perFolder);
                fs::create_directories(into);
            }
            const fs::path p = into / ("photo-" + std::to_string(100000 + i) + image.extension().string());
            fs::copy_file(image, p);
            files.push_back(p.wstring());
            names << p.string() << "\n";
        }
    }
    // Only the icons that are there: under Wine asking for a name a folder
    // lacks reads the whole folder, which at 20000 files took 40 s a round.
    const auto removeIcons = [&] {
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().extension() == ".ico") DeleteFileW(entry.path().c_str());
    };

    qvl::ImagingFactory real;
    if (qvl::Failed(qvl::CreateImagingFactory(real))) return 1;
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300,
                                 nullptr, nullptr, nullptr, nullptr);

    std::vector<double> windowTimes, tails, behindMax, behindMedian, cliTimes, countMax, countMedian, countP95, early,
        late;
    std::printf("%d files of %ls, %u jobs, %s, in %ls\n", count, image.filename().c_str(), qvl::DefaultJobCount(),
                perFolder > 0 ? ("folders of " + std::to_string(perFolder)).c_str() : "one folder",
                folder.c_str());
    for (int run = 0; run < runs; ++run) {
        removeIcons();
        auto factory = std::make_shared<CountingFactory>(real);
        qvl::IconSaveDialog saver;
        auto& batch = saver.impl();
        batch.prepare(factory, files, qvl::ConversionSettings(), owner);
        const DWORD ui = GetCurrentThreadId();
        double start = 0, okAt = 0;
        std::vector<double> behind, countBehind;
        std::thread watcher([&] {
            HWND dialog = nullptr;
            while ((dialog = FindDialog(ui)) == nullptr) Sleep(1);
            HWND button = GetDlgItem(dialog, qvl::dialogitem::kButton);
            HWND log = GetDlgItem(dialog, qvl::dialogitem::kLog);
            HWND countLabel = GetDlgItem(dialog, qvl::dialogitem::kCount);
            auto* view = countLabel != nullptr ? qvl::ProgressViewOf(dialog) : nullptr;
            int samples = 0;
            for (;;) {
                if (IsWindowEnabled(button) && Text(button) == L"OK") {
                    okAt = Now();
                    break;
                }
                if (++samples % 2 == 0) {
                    // What the dialog shows: its file lines (the log less the
                    // three lines of the header), and its count where it has one.
                    DWORD_PTR lines = 0;
                    SendMessageTimeoutW(log, LB_GETCOUNT, 0, 0, SMTO_NORMAL, 1000, &lines);
                    const int written = factory->written.load();
                    const int shown = std::max(0, static_cast<int>(lines) - 3);
                    behind.push_back(std::max(0, written - shown));
                    if (view != nullptr) {
                        const int counted = std::wcstol(Text(countLabel).c_str(), nullptr, 10);
                        // Read the view's figure after the label, so a line
                        // shown meanwhile cannot count as trailing.
                        const int reported = static_cast<int>(view->reportedSoFar());
                        countBehind.push_back(std::max(0, reported - counted));
                    }
                }
                Sleep(1);
            }
            PostMessageW(button, BM_CLICK, 0, 0);
        });
        start = Now();
        batch.exec();
        watcher.join();
        windowTimes.push_back(okAt - start);
        tails.push_back(okAt - factory->lastWritten.load());
        behindMax.push_back(behind.empty() ? 0 : *std::max_element(behind.begin(), behind.end()));
        behindMedian.push_back(Median(behind));
        countMax.push_back(countBehind.empty() ? -1 : *std::max_element(countBehind.begin(), countBehind.end()));
        countMedian.push_back(countBehind.empty() ? -1 : Median(countBehind));
        std::sort(countBehind.begin(), countBehind.end());
        countP95.push_back(countBehind.empty() ? -1 : countBehind[countBehind.size() * 95 / 100]);
        const auto [e, l] = EarlyAndLate(factory->times);
        early.push_back(e);
        late.push_back(l);
        removeIcons();
        cliTimes.push_back(cli == L"-" ? 0 : RunCli(cli, list.wstring()));
        std::printf("run %d: window %.3f s  tail %.3f s  behind max %.0f median %.1f  count behind max %.0f p95 %.0f median %.1f  "
                    "early %.2f late %.2f ms/file  cli %.3f s\n",
                    run + 1, windowTimes.back(), tails.back(), behindMax.back(), behindMedian.back(), countMax.back(),
                    countP95.back(), countMedian.back(), early.back(), late.back(), cliTimes.back());
        std::fflush(stdout);
    }
    std::printf("median of %d: window %.3f s  tail %.3f s  behind max %.0f median %.1f  count behind max %.0f p95 %.0f "
                "median %.1f  early %.2f late %.2f ms/file  cli %.3f s  window/cli %.2f  window %.0f files/s\n",
                runs, Median(windowTimes), Median(tails), Median(behindMax), Median(behindMedian), Median(countMax),
                Median(countP95), Median(countMedian), Median(early), Median(late), Median(cliTimes),
                Median(windowTimes) / Median(cliTimes), count / Median(windowTimes));
    removeIcons();
    DestroyWindow(owner);
    fs::remove_all(folder);
    OleUninitialize();
    return 0;
}
