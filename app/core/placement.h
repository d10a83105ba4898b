#pragma once
// The main window's placement between runs: the platform's 44-byte
// WINDOWPLACEMENT record in quorvel.ini, section "Window", key "Placement",
// so the file reads the same on every platform.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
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

// 320 x 240 logical pixels at the DPI scale, rounded: 320 x 240 at 96 DPI,
// 640 x 480 at 192.
ClientSize DefaultClientSize(float dpiScaleX, float dpiScaleY);

// The least page that shows the drop hint whole, in whatever unit the
// shell lays text out in: as narrow as keeps the hint, wrapped, to twice
// the height it has unwrapped (narrower, it would grow ever taller), as
// tall as it is then, and a quarter of a line clear of each edge.
// `heightAt` lays the hint out at a width and gives its height.
ClientSize LeastHintPage(int unwrappedWidth, int unwrappedHeight, int lineHeight,
                         const std::function<int(int width)>& heightAt);

// Where a restored window goes, given the work areas of the screens there
// are now (the first is the primary one). It stays where it was saved when
// its caption band (the top `captionHeight` pixels) lies on one work area
// and at least half of it is on that area; otherwise it moves onto the work
// area it overlaps most (the nearest one when it overlaps none), shrunk to
// that area if it is larger. With no screen known it stays as it is.
WindowRect PlaceOnScreens(const WindowRect& saved, std::span<const WindowRect> workAreas, int captionHeight);

}  // namespace qvl
