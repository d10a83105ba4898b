/*
 * An absolute name starts with a slash; an empty one does not.
 */
#include "intake/handover.h"

namespace qvl {

bool IsAbsoluteName(std::wstring_view name) { return !name.empty() && name.front() == L'/'; }

}  // namespace qvl
