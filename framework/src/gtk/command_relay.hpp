#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "core/backend.hpp"

namespace framework::gtk {

// The document a window's view committed last, with the caller origin its calls get.
struct CommittedPage {
  std::string url;
  std::optional<CallerOrigin> origin;  // none when the URL cannot be read

  static CommittedPage of(const char* url);
};

// Takes a command call that the page extension sent from a window's top document and hands it to
// the core, whose access check runs before any command. The call's reported document URL must be
// the one the window committed; a call from any other document is refused here. False when the
// message is not a command call.
bool relay_command_call(BackendEvents& events, const std::string& label, const CommittedPage& page,
                        WebKitUserMessage* message);

}  // namespace framework::gtk
