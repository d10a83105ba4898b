#pragma once
// The command line's part of --combine: its help, the check of the icon's
// name, and what it says of sources left out.

#include <span>
#include <string>

#include "engine/combine.h"
#include "intake/filelist.h"

namespace qvl::cli {

// The lines --help ends with.
extern const char kCombineHelp[];

// Why `output` cannot be the combined icon's name (a message for a usage
// error); empty when it can.
std::string CombineOutputProblem(const std::wstring& output);

// One line on stderr for each source left out for a later one of its size.
void ReportSameSizeSources(const FileList& sources, std::span<const SameSizeSources> sameSize);

}  // namespace qvl::cli
