#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "core/backend.hpp"

namespace framework::gtk {

// Takes a command call that the page extension sent from a window's top document and hands it to
// the core, whose access check runs before any command. The call's reported document URL must be
// the one the window committed; a call from any other document is refused here. False when the
// message is not a command call.
bool relay_command_call(BackendEvents& events, const std::string& label,
                        const std::string& committed_uri, WebKitUserMessage* message);

}  // namespace framework::gtk
