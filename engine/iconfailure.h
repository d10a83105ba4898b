#pragma once
// A failure to write an icon file (its folder, its name or its disk) rather
// than to read its source. Its text is the failure message like any other,
// so the log reads as it always has; it adds which icon it was and what is
// wrong there, in plain words, for the command line's stderr.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/hresult.h"

namespace qvl {

// Where writing an icon failed: making its file in the icon's folder,
// writing and flushing that file, or giving it the icon's name.
enum class IconStep { create, write, replace };

class IconWriteFailure : public std::runtime_error {
public:
    // `message` as ThrowHresultError made it.
    IconWriteFailure(const std::string& message, std::wstring icon, IconStep step);

    const std::wstring& icon() const noexcept { return icon_; }
    // "a folder is in the icon's place (80070005)": the problem where it is
    // known, else the status's own words.
    const std::string& reason() const noexcept { return reason_; }

private:
    std::wstring icon_;
    std::string reason_;
};

// Inside a catch: a failure message rethrown as `icon`'s failure at `step`;
// anything else (and an icon failure already) rethrown as it is.
[[noreturn]] void RethrowAsIconFailure(const std::wstring& icon, IconStep step);

// The icon failure `failure` holds, if it holds one.
std::optional<IconWriteFailure> IconFailureIn(const std::exception_ptr& failure);

// What is at `icon` now, to tell apart the failures Windows gives one status
// for (a folder there, a read-only icon, a folder that may not be written).
enum class IconPlace { nothing, folder, readOnlyFile, other };
IconPlace ExamineIconPlace(const std::wstring& icon);

// The problem in words, when `status` at `step` says more than its own
// words do; nothing otherwise.
std::optional<std::string> IconProblem(HRESULT status, IconStep step, const std::wstring& icon);

}  // namespace qvl
