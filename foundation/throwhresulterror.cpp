#include <cstdio>
#include <stdexcept>
#include <vector>

#include "foundation/failure.h"

namespace qvl {

void ThrowHresultError(HRESULT status, const std::string& function, const std::string& file,
                       std::int32_t line) {
    // "HRESULT(%I32X) %s %s(%I32d)" in the standard library's spelling.
    static constexpr const char kFormat[] = "HRESULT(%X) %s %s(%d)";
    const auto value = static_cast<unsigned int>(static_cast<std::uint32_t>(status));
    const int count = std::snprintf(nullptr, 0, kFormat, value, function.c_str(), file.c_str(), line);
    if (count < 1) return;
    std::vector<char> buffer(static_cast<std::size_t>(count) + 1, '\0');
    std::snprintf(buffer.data(), buffer.size(), kFormat, value, function.c_str(), file.c_str(), line);
    throw std::runtime_error(buffer.data());
}

}  // namespace qvl
