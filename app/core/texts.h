#pragma once
// The window's own texts, shared by the Qt and Win32 shells.

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/escapecontrols.h"
#include "intake/filelist.h"
#include "intake/filter.h"

namespace qvl::texts {

inline constexpr wchar_t kTitle[] = L"quorvel";
inline constexpr wchar_t kErrorCaption[] = L"エラー";
inline constexpr wchar_t kSingleInstanceName[] = L"__Tavu.App.quorvel__";
inline constexpr wchar_t kWindowClass[] = L"Tavu.lumbrae";

// Spelling as the program has always shown it.
inline constexpr wchar_t kHint[] =
    L"Drop Hear!!\n support format (bmp, png, jpeg, gif, dds, tiff)\n config -> please click mouse right button.";
inline constexpr wchar_t kHintFont[] = L"ＭＳ ゴシック";
inline constexpr float kHintFontSize = 16.0f;  // device-independent pixels

inline constexpr wchar_t kHelpMenu[] = L"ヘルプ(&H)";
inline constexpr wchar_t kAboutItem[] = L"quorvel について(&A)";
inline constexpr wchar_t kAboutCaption[] = L"quorvel";
inline constexpr wchar_t kAboutText[] =
    L"quorvel version 1.0.1\nCopyright (c) 2026 the quorvel developers. Free to use, copy and change; no warranty.";

// Opening files without a drop: the context menu's first item (Ctrl+O in the
// window) and the file chooser's two filters.
inline constexpr wchar_t kOpenImagesItem[] = L"Open images…";
inline constexpr wchar_t kImagesFilter[] = L"Images";
inline constexpr wchar_t kAllFilesFilter[] = L"All files";

// The accepted extensions as a chooser's patterns: "*.bmp", "*.gif", …
// joined by `separator` (Qt: " ", Win32: ";").
inline std::wstring ImagePatterns(std::wstring_view separator) {
    std::wstring patterns;
    for (std::wstring_view ext : AcceptedExtensions()) {
        if (!patterns.empty()) patterns += separator;
        patterns += L"*.";
        patterns += ext;
    }
    return patterns;
}

// The error box for files handed over by name (the command line, a second
// start) that the drop filter refuses: nothing of that list is converted.
inline constexpr wchar_t kRefusedFiles[] = L"These files are not images quorvel converts; nothing was converted:";

// At most this many refused names are listed, escaped as the log shows them,
// so the box fits a screen and a name cannot pose as two.
inline constexpr std::size_t kRefusedNamesShown = 15;

// "… and N more" below a capped list of names.
inline std::wstring AndMore(std::size_t more) { return L"\n… and " + std::to_wstring(more) + L" more"; }

inline std::wstring RefusedFilesMessage(const FileList& refused) {
    std::wstring text = kRefusedFiles;
    for (std::size_t i = 0; i < refused.size() && i < kRefusedNamesShown; ++i) text += L"\n" + EscapeControls(refused[i]);
    if (refused.size() > kRefusedNamesShown) text += AndMore(refused.size() - kRefusedNamesShown);
    return text;
}

// A second start whose files the running window did not take says so and
// ends with 1: on stderr on Linux, in the "エラー" box on Windows (a second
// start from Explorer has no console). `why` completes "…: ".
inline constexpr wchar_t kNoWindowAppeared[] = L"no window of it appeared within 10 s";
inline constexpr wchar_t kNoAnswer[] = L"it did not answer within 10 s";
// `reason` as HandOverRefusalText gives it.
inline std::wstring RefusedBecause(std::wstring_view reason) { return L"it refused (" + std::wstring(reason) + L")"; }
// At most this many names are listed; a box of thousands of lines helps no one.
inline constexpr std::size_t kHandOverNamesShown = 10;

inline std::wstring HandOverFailedMessage(std::wstring_view why, const FileList& files) {
    if (files.empty()) return L"The running quorvel did not come forward: " + std::wstring(why) + L".";
    std::wstring text = L"The running quorvel did not take ";
    text += files.size() == 1 ? std::wstring(L"the file") : std::to_wstring(files.size()) + L" files";
    text += L" given to this start: " + std::wstring(why) + L". Nothing of them was converted:";
    for (std::size_t i = 0; i < files.size() && i < kHandOverNamesShown; ++i) text += L"\n" + EscapeControls(files[i]);
    if (files.size() > kHandOverNamesShown) text += AndMore(files.size() - kHandOverNamesShown);
    return text;
}

}  // namespace qvl::texts
