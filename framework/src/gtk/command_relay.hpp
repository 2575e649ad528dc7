#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/backend.hpp"
#include "gtk/gobject_ref.hpp"

namespace framework::gtk {

// The document a window's view committed last, with the caller origin its calls get.
struct CommittedPage {
  std::string url;
  std::optional<CallerOrigin> origin;  // none when the URL cannot be read

  static CommittedPage of(const char* url);
};

// The calls of one view whose answers are still to go back, by number. Main thread only: the
// engine's messages never leave it, and an answer from a worker travels as a number and a text.
// Dropping the table lets the unanswered messages go.
class PendingReplies {
 public:
  std::uint64_t add(WebKitUserMessage* message);
  // Sends the answer of call `id` unless it went already.
  void answer(std::uint64_t id, bool ok, std::string_view text);

 private:
  std::map<std::uint64_t, GObjectRef<WebKitUserMessage>> messages_;
  std::uint64_t next_ = 1;
};

// Takes a command call that the page extension sent from a window's top document and hands it to
// the core, whose access check runs before any command. The call's reported document URL must be
// the one the window committed; a call from any other document is refused here. The answer is
// sent from the main thread through `replies`, or dropped when the loop ended first. False when
// the message is not a command call.
bool relay_command_call(BackendEvents& events, const std::string& label, const CommittedPage& page,
                        const std::shared_ptr<PendingReplies>& replies, WebKitUserMessage* message);

}  // namespace framework::gtk
