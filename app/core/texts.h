#pragma once
// The window's own texts, shared by the Qt and Win32 shells.

#include <string>

#include "intake/filelist.h"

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

// The error box for files handed over by name (the command line, a second
// start) that the drop filter refuses: nothing of that list is converted.
inline constexpr wchar_t kRefusedFiles[] = L"These files are not images quorvel converts; nothing was converted:";

inline std::wstring RefusedFilesMessage(const FileList& refused) {
    std::wstring text = kRefusedFiles;
    for (const std::wstring& path : refused) text += L"\n" + path;
    return text;
}

}  // namespace qvl::texts
