#include "intake/handover.h"

#include "intake/filter.h"

namespace qvl {

FileList FilesFromArguments(const std::vector<std::wstring>& arguments) {
    FileList files;
    bool optionsEnded = false;
    for (const std::wstring& argument : arguments) {
        if (!optionsEnded && argument == L"--") {
            optionsEnded = true;
            continue;
        }
        files.push_back(argument);
    }
    return files;
}

std::wstring JoinFileList(const FileList& files) {
    std::wstring block;
    for (const std::wstring& path : files) {
        block += path;
        block += L'\0';
    }
    return block;
}

std::optional<FileList> SplitFileList(std::wstring_view block) {
    FileList files;
    while (!block.empty()) {
        const auto end = block.find(L'\0');
        if (end == std::wstring_view::npos || end == 0) return std::nullopt;
        files.emplace_back(block.substr(0, end));
        block.remove_prefix(end + 1);
    }
    return files;
}

HandOverAnswer ReadHandedOverBlock(std::wstring_view block, FileList& files) {
    files.clear();
    if (block.size() > kMaxHandOverBytes / sizeof(wchar_t)) return HandOverAnswer::kTooLarge;
    std::optional<FileList> names = SplitFileList(block);
    if (!names) return HandOverAnswer::kMalformed;
    const HandOverAnswer answer = CheckHandedOverList(*names);
    if (answer == HandOverAnswer::kTaken) files = std::move(*names);
    return answer;
}

HandOverAnswer CheckHandedOverList(const FileList& files) {
    if (files.empty()) return HandOverAnswer::kEmpty;
    for (const std::wstring& path : files) {
        if (path.empty()) return HandOverAnswer::kMalformed;
        if (!IsAbsoluteName(path)) return HandOverAnswer::kRelativeName;
    }
    return HandOverAnswer::kTaken;
}

std::wstring HandOverRefusalText(HandOverAnswer answer) {
    switch (answer) {
    case HandOverAnswer::kTaken:
        return L"the list was taken";
    case HandOverAnswer::kTooLarge:
        static_assert(kMaxHandOverBytes == 8u << 20, "the text names the bound");
        return L"the list is larger than 8 MiB";
    case HandOverAnswer::kMalformed:
        return L"the list is malformed";
    case HandOverAnswer::kRelativeName:
        return L"the list holds a relative name";
    case HandOverAnswer::kEmpty:
        return L"the list is empty";
    case HandOverAnswer::kBusy:
        return L"too many other starts are talking to it";
    case HandOverAnswer::kNotQueued:
        return L"it could not queue the list";
    }
    return L"it gave an answer this program does not know";
}

FileList RefusedFiles(const FileList& files) {
    FileList refused;
    for (const std::wstring& path : files)
        if (!IsAcceptedFile(path)) refused.push_back(path);
    return refused;
}

}  // namespace qvl
