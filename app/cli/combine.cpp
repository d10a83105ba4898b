#include "app/cli/combine.h"

#include <cstdio>

#include "app/cli/console.h"
#include "foundation/escapecontrols.h"

namespace qvl::cli {

const char kCombineHelp[] =
    "\n"
    "One icon from several images:\n"
    "  --combine OUT writes the one icon OUT (a name ending in .ico) from every\n"
    "                FILE, each entry from the image made for it: without --sizes\n"
    "                one entry per image, at its size (its longer side; above\n"
    "                256, 256); with --sizes each size from the image of that\n"
    "                size, else the smallest larger one, else the largest, scaled\n"
    "                up. Of two images of one size the later is used, and stderr\n"
    "                says so. The log counts the icon as one request.\n";

std::string CombineOutputProblem(const std::wstring& output) {
    // A source named by mistake in the icon's place would be written over.
    std::wstring extension = output.size() >= 4 ? output.substr(output.size() - 4) : std::wstring();
    for (wchar_t& c : extension)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (extension != L".ico")
        return "--combine needs the icon's name, ending in .ico, before the images";
    return {};
}

void ReportSameSizeSources(const FileList& sources, std::span<const SameSizeSources> sameSize) {
    for (const SameSizeSources& same : sameSize)
        Print(stderr, L"quorvel-cli: " + EscapeControls(sources[same.unused]) + L" is not used: " +
                          EscapeControls(sources[same.used]) + L", later on the command line, is also " +
                          std::to_wstring(same.size) + L" px\n");
}

}  // namespace qvl::cli
