#pragma once

#include <optional>
#include <string_view>

#include <framework/window.hpp>

namespace pelmor {

// The image of PNG bytes as RGBA pixels; none when they do not decode.
std::optional<framework::Image> decode_png_icon(std::string_view png);

}  // namespace pelmor
