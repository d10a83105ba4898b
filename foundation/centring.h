#pragma once
// Where a window goes to sit centred on an area (its owner, or the screen):
// both shells place their main window and the progress dialog with it.

namespace qvl {

struct ScreenArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// The top-left corner for a width x height window centred on `area`; an odd
// pixel left over goes to the right and bottom, and a window larger than the
// area overhangs it on both sides.
constexpr ScreenPoint CentredOn(const ScreenArea& area, int width, int height) noexcept {
    return {area.left + (area.width - width) / 2, area.top + (area.height - height) / 2};
}

}  // namespace qvl
