#pragma once

#include <string>
#include <vector>

namespace qvl {

// Dropped paths, in the order the drop reports them.
using FileList = std::vector<std::wstring>;

}  // namespace qvl
