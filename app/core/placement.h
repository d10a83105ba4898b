#pragma once
// The main window's placement between runs: the platform's 44-byte
// WINDOWPLACEMENT record in quorvel.ini, section "Window", key "Placement",
// so the file reads the same on every platform.

#include <array>
#include <cstdint>
#include <string>

#include "engine/profile.h"

namespace qvl {

struct WindowRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct WindowPlacement {
    std::uint32_t length = 44;
    std::uint32_t flags = 0;
    std::uint32_t showCmd = 1;  // SW_SHOWNORMAL
    std::int32_t minX = 0, minY = 0;
    std::int32_t maxX = -1, maxY = -1;
    WindowRect normal;  // the restored rectangle: the only part used on restore

    static constexpr std::size_t kBytes = 44;
    std::array<std::uint8_t, kBytes> toBytes() const;
    static WindowPlacement fromBytes(const std::array<std::uint8_t, kBytes>& bytes);
};

// The placement file's name in its folder (the current one unless the
// shell keeps its files elsewhere).
inline constexpr wchar_t kPlacementFileName[] = L"quorvel.ini";

// False when the file, the key or a valid record is missing, or the file is
// not one that may be read (engine/profile.h).
bool LoadWindowPlacement(WindowPlacement& placement, const std::wstring& folder = profile::kCurrentFolder);
void SaveWindowPlacement(const WindowPlacement& placement, const std::wstring& folder = profile::kCurrentFolder);

struct ClientSize {
    int width = 0, height = 0;
};

// 320 x 240 divided (not multiplied) by the DPI scale, truncated: 320 x 240
// at 96 DPI, 256 x 192 at 120.
ClientSize DefaultClientSize(float dpiScaleX, float dpiScaleY);

}  // namespace qvl
