#pragma once

#include <string_view>

namespace pelmor {

// The label of the window that shows the web app; other modules find it, own dialogs by it and
// grant it commands by it.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

}  // namespace pelmor
