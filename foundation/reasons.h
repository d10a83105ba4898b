#pragma once
// Failures in plain words: what the command line says on stderr for each
// file that failed, next to the log line the dialog shows.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/hresult.h"

namespace qvl {

struct StatusReason {
    HRESULT status;
    const char* words;
};

// One row for each failed status this program produces.
std::span<const StatusReason> StatusReasons() noexcept;

// The status a failure message made by ThrowHresultError names.
std::optional<HRESULT> StatusInFailureMessage(std::string_view message);

// "not an image this program can read (88982F50)" for a failure message;
// a message that names no status is given as it is.
std::string FailureReason(std::string_view message);

}  // namespace qvl
