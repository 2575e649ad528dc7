#pragma once

#include <optional>
#include <string_view>

namespace pelmor {

// The development origin the program was built with (scheme, host, optional port); none in a
// release build. Fixed at build time: nothing at run time changes it.
std::optional<std::string_view> dev_origin_override();

// The web app's effective origin: the development origin when one is set, else APP_ORIGIN.
std::string_view app_origin();

}  // namespace pelmor
