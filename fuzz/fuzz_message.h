#pragma once
// The failure message a conversion throws: "HRESULT(XXXXXXXX) FUNCTION helper(LINE)".

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_util.h"

namespace qvl::fuzz {

// A hostile file must fail loading, with a status that names what is wrong
// with the file (or `alsoAllowed`), in a message of the usual form.
inline void CheckFailureMessage(std::string_view text, std::string_view function, HRESULT alsoAllowed = status::ok) {
    constexpr std::string_view kOpen = "HRESULT(";
    if (text.substr(0, kOpen.size()) != kOpen || text.size() < kOpen.size() + 10) Finding("odd failure message");
    std::uint32_t value = 0;
    for (char c : text.substr(kOpen.size(), 8)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) Finding("failure message without an upper-case hex status");
        value = value * 16u + static_cast<std::uint32_t>(digit);
    }
    const HRESULT hr = static_cast<HRESULT>(value);
    std::string_view rest = text.substr(kOpen.size() + 8);
    if (rest.substr(0, 2) != ") ") Finding("odd failure message", hr);
    rest.remove_prefix(2);
    if (rest.substr(0, function.size()) != function) Finding("failure thrown by another function", hr);
    rest.remove_prefix(function.size());
    constexpr std::string_view kUnit = " helper(";
    if (rest.substr(0, kUnit.size()) != kUnit || rest.size() < kUnit.size() + 2 || rest.back() != ')')
        Finding("failure message names another unit", hr);
    for (char c : rest.substr(kUnit.size(), rest.size() - kUnit.size() - 1))
        if (c < '0' || c > '9') Finding("failure message without a line", hr);
    Require(IsFileStatus(hr) || (hr == alsoAllowed && Failed(hr)), "conversion failed with a status no file should cause",
            hr);
}

}  // namespace qvl::fuzz
