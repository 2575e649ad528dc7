#pragma once

#include <string_view>

namespace pelmor {

// The web app's origin: "https://", a host, no port, no path, no trailing "/". The local pages'
// content-security policy is built from it, and the start page's index.js spells the same
// origin out; a unit test holds the two together.
inline constexpr std::string_view APP_ORIGIN = "https://app.pelmor.com";

}  // namespace pelmor
