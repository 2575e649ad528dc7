#pragma once

#include <framework/window.hpp>

namespace pelmor {

// The local pages' background in the light and dark schemes.
inline constexpr framework::Color CANVAS_LIGHT{0xf2, 0xf0, 0xeb, 255};
inline constexpr framework::Color CANVAS_DARK{0x1c, 0x19, 0x18, 255};

// Gives a window and its page the canvas colour of the window's scheme (light when the scheme
// cannot be read), so that what shows before the page paints is the page's own colour.
void paint_canvas(const framework::PageWindow& window);

}  // namespace pelmor
