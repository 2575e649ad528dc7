#pragma once

// The shell's command permissions and the access table built from them and a capability.

#include <string>
#include <string_view>

#include "config/app_origin.hpp"
#include "framework/access.hpp"
#include "framework/error.hpp"

namespace pelmor {

// The pages of the web app's origin, whatever their path, query or fragment.
inline constexpr std::string_view APP_ORIGIN_PATTERN = "https://app.pelmor.com/*";
static_assert(APP_ORIGIN_PATTERN.starts_with(APP_ORIGIN) &&
                  APP_ORIGIN_PATTERN.substr(APP_ORIGIN.size()) == "/*",
              "the capability's pattern must cover exactly the web app's origin");

// The permission `prefix` ("allow-" or "deny-") makes of a command: its name with "_" as "-".
std::string permission_name(std::string_view prefix, std::string_view command);

// One "allow-" and one "deny-" permission for each shell command.
framework::PermissionManifest shell_permission_manifest();

// The shell's manifest and the framework's, with the grants of `capability_text` (a capability
// file). Window and URL patterns are compiled here; a malformed one is an error with the
// pattern parser's text, and so is a permission that no manifest declares.
framework::Result<framework::CommandAccessTable> build_command_access_table(
    std::string_view capability_text);

// The table of the default capability that the program carries.
framework::Result<framework::CommandAccessTable> default_command_access_table();

}  // namespace pelmor
