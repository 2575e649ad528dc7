#pragma once

#include <string_view>

namespace pelmor {

// The shell's package version, the one text that `native_info` reports.
inline constexpr std::string_view PACKAGE_VERSION = "0.3.10";

}  // namespace pelmor
