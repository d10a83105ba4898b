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

FileList RefusedFiles(const FileList& files) {
    FileList refused;
    for (const std::wstring& path : files)
        if (!CanAcceptFiles({path})) refused.push_back(path);
    return refused;
}

}  // namespace qvl
