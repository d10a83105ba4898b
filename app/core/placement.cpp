#include "app/core/placement.h"

#include "engine/profile.h"

namespace qvl {
namespace {

void Put(std::array<std::uint8_t, WindowPlacement::kBytes>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
std::uint32_t Get(const std::array<std::uint8_t, WindowPlacement::kBytes>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(b[at + k]) << (8 * k);
    return v;
}

}  // namespace

std::array<std::uint8_t, WindowPlacement::kBytes> WindowPlacement::toBytes() const {
    std::array<std::uint8_t, kBytes> b{};
    const std::uint32_t fields[] = {length,
                                    flags,
                                    showCmd,
                                    static_cast<std::uint32_t>(minX),
                                    static_cast<std::uint32_t>(minY),
                                    static_cast<std::uint32_t>(maxX),
                                    static_cast<std::uint32_t>(maxY),
                                    static_cast<std::uint32_t>(normal.left),
                                    static_cast<std::uint32_t>(normal.top),
                                    static_cast<std::uint32_t>(normal.right),
                                    static_cast<std::uint32_t>(normal.bottom)};
    for (std::size_t i = 0; i < 11; ++i) Put(b, 4 * i, fields[i]);
    return b;
}

WindowPlacement WindowPlacement::fromBytes(const std::array<std::uint8_t, kBytes>& b) {
    WindowPlacement p;
    p.length = Get(b, 0);
    p.flags = Get(b, 4);
    p.showCmd = Get(b, 8);
    p.minX = static_cast<std::int32_t>(Get(b, 12));
    p.minY = static_cast<std::int32_t>(Get(b, 16));
    p.maxX = static_cast<std::int32_t>(Get(b, 20));
    p.maxY = static_cast<std::int32_t>(Get(b, 24));
    p.normal = {static_cast<std::int32_t>(Get(b, 28)), static_cast<std::int32_t>(Get(b, 32)),
                static_cast<std::int32_t>(Get(b, 36)), static_cast<std::int32_t>(Get(b, 40))};
    return p;
}

bool LoadWindowPlacement(WindowPlacement& placement) {
    std::array<std::uint8_t, WindowPlacement::kBytes> bytes{};
    if (!profile::ReadStruct(L"Window", L"Placement", bytes.data(), bytes.size(), kPlacementFile)) return false;
    placement = WindowPlacement::fromBytes(bytes);
    return true;
}

void SaveWindowPlacement(const WindowPlacement& placement) {
    const auto bytes = placement.toBytes();
    profile::WriteStruct(L"Window", L"Placement", bytes.data(), bytes.size(), kPlacementFile);
}

ClientSize DefaultClientSize(float dpiScaleX, float dpiScaleY) {
    return {static_cast<int>(320.0f / dpiScaleX), static_cast<int>(240.0f / dpiScaleY)};
}

}  // namespace qvl
