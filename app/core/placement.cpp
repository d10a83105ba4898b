#include "app/core/placement.h"

#include "engine/profile.h"
#include "foundation/bytes.h"

namespace qvl {

// The record: its eleven fields in order, each 32 bits little-endian.
std::array<std::uint8_t, WindowPlacement::kBytes> WindowPlacement::toBytes() const {
    std::array<std::uint8_t, kBytes> b{};
    ByteWriter(b)
        .u32(length)
        .u32(flags)
        .u32(showCmd)
        .i32(minX)
        .i32(minY)
        .i32(maxX)
        .i32(maxY)
        .i32(normal.left)
        .i32(normal.top)
        .i32(normal.right)
        .i32(normal.bottom);
    return b;
}

WindowPlacement WindowPlacement::fromBytes(const std::array<std::uint8_t, kBytes>& b) {
    ByteReader r(b);
    WindowPlacement p;
    p.length = r.u32();
    p.flags = r.u32();
    p.showCmd = r.u32();
    p.minX = r.i32();
    p.minY = r.i32();
    p.maxX = r.i32();
    p.maxY = r.i32();
    p.normal.left = r.i32();
    p.normal.top = r.i32();
    p.normal.right = r.i32();
    p.normal.bottom = r.i32();
    return p;
}

bool LoadWindowPlacement(WindowPlacement& placement, const std::wstring& folder) {
    std::array<std::uint8_t, WindowPlacement::kBytes> bytes{};
    const profile::Snapshot file(profile::FileIn(folder, kPlacementFileName));
    if (!file.readStruct(L"Window", L"Placement", bytes.data(), bytes.size())) return false;
    placement = WindowPlacement::fromBytes(bytes);
    return true;
}

void SaveWindowPlacement(const WindowPlacement& placement, const std::wstring& folder) {
    const auto bytes = placement.toBytes();
    profile::WriteStruct(L"Window", L"Placement", bytes.data(), bytes.size(),
                         profile::FileIn(folder, kPlacementFileName));
}

ClientSize DefaultClientSize(float dpiScaleX, float dpiScaleY) {
    return {static_cast<int>(320.0f / dpiScaleX), static_cast<int>(240.0f / dpiScaleY)};
}

}  // namespace qvl
