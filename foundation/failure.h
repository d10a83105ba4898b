#pragma once
// The failure check: a failed platform status becomes a std::runtime_error
// whose text names the status, the function, the source unit and the line.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/hresult.h"

namespace qvl {

// Throws std::runtime_error with "HRESULT(<hex>) <function> <file>(<line>)".
void ThrowHresultError(HRESULT status, const std::string& function, const std::string& file,
                       std::int32_t line);

// "src/engine/helper.cpp" -> "helper": the unit name the failure message carries.
constexpr std::string_view UnitName(std::string_view path) noexcept {
    const auto slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const auto dot = path.find('.');
    return dot == std::string_view::npos ? path : path.substr(0, dot);
}

}  // namespace qvl

// Names the qualified function that the checks below it report, for example
// QVL_FUNCTION("qvl::LoadBitmapFromFile");
#define QVL_FUNCTION(name) static constexpr const char qvlCheckedFunction[] = name

// Evaluates a status-returning call; on failure throws with the function
// named by QVL_FUNCTION, this unit's name and this line.
#define QVL_CHECK(call)                                                                     \
    do {                                                                                    \
        const ::qvl::HRESULT qvlStatus_ = (call);                                           \
        if (::qvl::Failed(qvlStatus_))                                                      \
            ::qvl::ThrowHresultError(qvlStatus_, qvlCheckedFunction,                        \
                                     std::string(::qvl::UnitName(__FILE__)), __LINE__);     \
    } while (0)

// For a status already in hand (event or thread creation that failed).
#define QVL_THROW(status)                                                                   \
    ::qvl::ThrowHresultError((status), qvlCheckedFunction,                                  \
                             std::string(::qvl::UnitName(__FILE__)), __LINE__)
