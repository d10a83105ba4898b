#include "app/win32/errorbox.h"

#include "app/core/texts.h"

namespace qvl {
namespace {

INT_PTR CALLBACK errorBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowTextW(box, texts::kErrorCaption);
        SendDlgItemMessageW(box, resource::kErrorBoxIcon, STM_SETICON,
                            reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(32513))), 0);  // IDI_ERROR
        // An edit control breaks lines at "\r\n" only.
        std::wstring shown;
        for (wchar_t c : *reinterpret_cast<const std::wstring*>(lParam)) {
            if (c == L'\n') shown += L'\r';
            shown += c;
        }
        SetDlgItemTextW(box, resource::kErrorBoxText, shown.c_str());
        SetFocus(GetDlgItem(box, IDOK));
        MessageBeep(MB_ICONERROR);
        return FALSE;  // the focus is set
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(box, IDOK);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void ShowFilesErrorBox(HWND owner, const std::wstring& text) {
    if (DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource::kErrorBox), owner, errorBoxProc,
                        reinterpret_cast<LPARAM>(&text)) <= 0) {
        // Without the template (a program built without our resources) the
        // plain box still says it.
        MessageBoxW(owner, text.c_str(), texts::kErrorCaption, MB_ICONERROR | MB_OK);
    }
}

}  // namespace qvl
