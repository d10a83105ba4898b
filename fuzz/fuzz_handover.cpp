// The hand-over block and the lists around it (intake/handover.h, and the
// drop filter they end in), on the input read as UTF-8 (bytes that are not
// become U+DC80..U+DCFF, as a Linux name does). The block is split as the
// running window splits what a second start sends: only a block of paths
// each ended by a NUL, none empty, is a list, and it joins back to the same
// block; any list of paths joins into a block that splits back to it. The
// argument list drops only the first "--"; the filter refuses exactly the
// names whose extension is not an image's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/textcodec.h"
#include "fuzz_util.h"
#include "intake/filter.h"
#include "intake/handover.h"

namespace {

using qvl::fuzz::Require;

// The parts between NULs, the empty ones included, and what the last NUL
// leaves after it.
std::vector<std::wstring> Parts(std::wstring_view text) {
    std::vector<std::wstring> parts;
    for (;;) {
        const auto end = text.find(L'\0');
        parts.emplace_back(text.substr(0, end));
        if (end == std::wstring_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

// The extensions README.md lists, in lower case.
bool Accepted(const std::wstring& path) {
    static const std::wstring kExtensions[] = {L"bmp", L"gif", L"png", L"dds", L"tiff", L"tif",
                                               L"jpeg", L"jpe", L"jpg", L"jfif", L"webp"};
    const auto dot = path.rfind(L'.');
    std::wstring ext;
    if (dot == std::wstring::npos) {
        // No dot: the whole name is compared, without folding, as the
        // original program's filter did (tests/intake/test_filter.cpp).
        ext = path;
    } else {
        ext = path.substr(dot + 1);
        for (wchar_t& c : ext)
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring block = qvl::FromUtf8Escaped({reinterpret_cast<const char*>(data), size});
    const std::vector<std::wstring> parts = Parts(block);

    // The block as it came: a list exactly when every path before the last
    // NUL is non-empty and nothing follows that NUL.
    const auto split = qvl::SplitFileList(block);
    const bool wellFormed =
        block.empty() || (parts.back().empty() && std::none_of(parts.begin(), parts.end() - 1,
                                                               [](const std::wstring& p) { return p.empty(); }));
    Require(split.has_value() == wellFormed, "a block is taken or refused against its form");
    if (split) {
        Require(std::equal(split->begin(), split->end(), parts.begin(), parts.end() - 1) &&
                    split->size() + 1 == parts.size(),
                "a block splits into other paths");
        Require(qvl::JoinFileList(*split) == block, "a split block joins into another");
    }

    // Any list of non-empty paths without NULs goes through a block unchanged.
    qvl::FileList files;
    for (const std::wstring& p : parts)
        if (!p.empty()) files.push_back(p);
    const std::wstring joined = qvl::JoinFileList(files);
    const auto back = qvl::SplitFileList(joined);
    Require(back.has_value() && *back == files, "a joined list splits into another");

    // A window's arguments: every one is a file but the first "--".
    const qvl::FileList fromArguments = qvl::FilesFromArguments(parts);
    std::vector<std::wstring> expected = parts;
    const auto dashes = std::find(expected.begin(), expected.end(), L"--");
    if (dashes != expected.end()) expected.erase(dashes);
    Require(fromArguments == expected, "arguments give other files");

    // The filter refuses exactly the names without an image's extension.
    qvl::FileList refused;
    for (const std::wstring& p : parts)
        if (!Accepted(p)) refused.push_back(p);
    Require(qvl::RefusedFiles(parts) == refused, "the filter refuses other names");
    Require(qvl::CanAcceptFiles(parts) == refused.empty(), "a list is taken or refused against its names");
    return 0;
}
