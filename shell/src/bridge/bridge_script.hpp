#pragma once

#include <string>
#include <string_view>

namespace pelmor {

// shell/src/bridge/bridge.js as stored (CR LF line ends, placeholders in place), compiled in by the
// build.
extern const std::string_view BRIDGE_SCRIPT;

// The bridge script as the main window installs it: the web app's origin and the loading
// screen's style sheet spliced in as JSON string literals, and the phone-only branches switched
// off. Every occurrence of each placeholder is replaced, in a fixed order, as plain text.
std::string substitute_bridge_script(std::string_view script, std::string_view app_origin,
                                     std::string_view splash_css);

}  // namespace pelmor
