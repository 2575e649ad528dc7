#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/backend.hpp"
#include "gtk/channel_flow.hpp"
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
// Bulk answers go back under the channel's window: each asks the page for a receipt, and the
// answers after it wait for room. Dropping the table, or a call, lets its message go, and the
// engine then answers the page that the message was not handled.
class PendingReplies {
 public:
  std::uint64_t add(WebKitUserMessage* message);
  // Sends the answer of call `id`, now or in its turn, unless it went already.
  void answer(std::uint64_t id, bool ok, std::string text);
  // The page has taken the bulk answer that asked for receipt `id`.
  void received(std::uint64_t id);
  // The view committed a new document, or lost its web process: the calls of the documents before
  // get no answer of the program, and receipts for what went to them may never come.
  void new_page();

 private:
  struct Outgoing {
    GObjectRef<WebKitUserMessage> message;
    std::uint64_t id;
    std::string wire;
  };
  void send(Outgoing outgoing);

  std::map<std::uint64_t, GObjectRef<WebKitUserMessage>> messages_;
  channel::BulkWindow<Outgoing> window_;
  std::map<std::uint64_t, std::size_t> unreceived_;  // bulk answers on their way, by id
  std::uint64_t next_ = 1;
};

// Takes a command call that the page extension sent from a window's top document and hands it to
// the core, whose access check runs before any command. The call's reported document URL must be
// the one the window committed; a call from any other document is refused here. The answer is
// sent from the main thread through `replies`, or dropped when the loop ended first. A page's
// receipt for a bulk answer goes to `replies` too. False when the message is neither.
bool relay_command_call(BackendEvents& events, const std::string& label, const CommittedPage& page,
                        const std::shared_ptr<PendingReplies>& replies, WebKitUserMessage* message);

}  // namespace framework::gtk
