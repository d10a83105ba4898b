// glibc spells the placeholders differently: in a wide format its %s takes a
// narrow string and %ls a wide one, and it has no I32/I64 size prefixes. The
// format is rewritten into glibc's spelling first, so the text comes out as
// Windows makes it.

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "foundation/formatting.h"

namespace qvl::detail {
namespace {

bool IsFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

std::wstring ToGlibcSpelling(const wchar_t* format) {
    std::wstring out;
    for (const wchar_t* p = format; *p != L'\0';) {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        out.push_back(*p++);
        if (*p == L'%') {
            out.push_back(*p++);
            continue;
        }
        while (IsFlag(*p)) out.push_back(*p++);
        if (*p == L'*') out.push_back(*p++);
        while (IsDigit(*p)) out.push_back(*p++);
        if (*p == L'.') {
            out.push_back(*p++);
            if (*p == L'*') out.push_back(*p++);
            while (IsDigit(*p)) out.push_back(*p++);
        }
        // Size prefix, in Windows' spelling.
        enum class Width { None, Narrow, Wide } strWidth = Width::None;
        if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            p += 3;
        } else if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            p += 3;
            out += L"ll";
        } else if (p[0] == L'I') {
            p += 1;
            out += L"z";
        } else if (p[0] == L'h' && p[1] == L'h') {
            p += 2;
            out += L"hh";
        } else if (p[0] == L'h') {
            p += 1;
            strWidth = Width::Narrow;
            if (p[0] != L's' && p[0] != L'S' && p[0] != L'c' && p[0] != L'C') out += L"h";
        } else if (p[0] == L'l' && p[1] == L'l') {
            p += 2;
            out += L"ll";
        } else if (p[0] == L'l' || p[0] == L'w') {
            p += 1;
            strWidth = Width::Wide;
            if (p[0] != L's' && p[0] != L'S' && p[0] != L'c' && p[0] != L'C') out += L"l";
        } else if (p[0] == L'L' || p[0] == L'z' || p[0] == L'j' || p[0] == L't') {
            out.push_back(*p++);
        }
        const wchar_t conv = *p;
        if (conv == L'\0') break;  // a lone '%' at the end: glibc rejects it too
        ++p;
        if (conv == L's' || conv == L'S' || conv == L'c' || conv == L'C') {
            // Without a prefix, lower case is wide and upper case narrow in a wide format.
            const bool wide = strWidth == Width::Wide ||
                              (strWidth == Width::None && (conv == L's' || conv == L'c'));
            if (wide) out.push_back(L'l');
            out.push_back(conv == L's' || conv == L'S' ? L's' : L'c');
        } else {
            out.push_back(conv);
        }
    }
    return out;
}

}  // namespace

int CountFormatted(const wchar_t* format, std::va_list args) {
    const std::wstring spelled = ToGlibcSpelling(format);
    // vfwprintf reports the exact length, which vswprintf cannot.
    wchar_t* text = nullptr;
    std::size_t length = 0;
    std::FILE* sink = open_wmemstream(&text, &length);
    if (sink == nullptr) return -1;
    const int count = std::vfwprintf(sink, spelled.c_str(), args);
    std::fclose(sink);
    std::free(text);
    return count;
}

int FormatInto(wchar_t* buffer, std::size_t capacity, const wchar_t* format, std::va_list args) {
    const std::wstring spelled = ToGlibcSpelling(format);
    return std::vswprintf(buffer, capacity, spelled.c_str(), args);
}

}  // namespace qvl::detail
