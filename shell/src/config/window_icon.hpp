#pragma once

#include <optional>
#include <string_view>

#include <framework/window.hpp>

namespace pelmor {

// The program's own window icon as PNG bytes, compiled in at the desktop's large-icon size
// (32 pixels square): decoding it costs start-up next to nothing, and the window system gets no
// more pixels than it shows.
std::string_view window_icon_png();

// The image of PNG bytes as RGBA pixels; none when they do not decode.
std::optional<framework::Image> decode_png_icon(std::string_view png);

}  // namespace pelmor
