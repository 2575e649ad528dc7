#include "gtk/command_relay.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/assets.hpp"
#include "gtk/channel_protocol.hpp"
#include "support/json.hpp"

namespace framework::gtk {

namespace {

void send_answer(WebKitUserMessage* message, bool ok, std::string_view text) {
  // Text that is not UTF-8 must not end the program; the page gets U+FFFD in its place.
  const std::string wire =
      ok ? channel::encode_answer(true, text)
         : channel::encode_answer(
               false, nlohmann::json(std::string(text))
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  webkit_user_message_send_reply(message, webkit_user_message_new(wire.c_str(), nullptr));
}

// The command name the page sent as a JSON string; none when it is not one.
std::optional<std::string> command_name(std::string_view literal) {
  // What JSON.stringify writes for a plain name: the name between quotes.
  if (literal.size() >= 2 && literal.front() == '"' && literal.back() == '"' &&
      literal.find_first_of("\\\"", 1) == literal.size() - 1)
    return std::string(literal.substr(1, literal.size() - 2));
  auto value = support::parse_page_json(literal);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The call's message until its answer went back; the engine's objects are touched on the main
// thread only, whatever thread answers. The core answers every call exactly once.
class PendingCall {
 public:
  explicit PendingCall(WebKitUserMessage* message)
      : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  ~PendingCall() {
    if (!message_) return;
    g_main_context_invoke(
        nullptr,
        [](gpointer message) {
          g_object_unref(message);
          return G_SOURCE_REMOVE;
        },
        message_);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // Any thread. The answer takes this object's reference along, so one trip to the main thread
  // both replies and lets the message go.
  void answer(bool ok, std::string text) {
    struct Answer {
      WebKitUserMessage* message;
      bool ok;
      std::string text;
    };
    WebKitUserMessage* message = std::exchange(message_, nullptr);
    if (!message) return;  // answered already
    auto* reply = new Answer{message, ok, std::move(text)};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) {
          auto* reply = static_cast<Answer*>(data);
          send_answer(reply->message, reply->ok, reply->text);
          g_object_unref(reply->message);
          delete reply;
          return G_SOURCE_REMOVE;
        },
        reply);
  }

 private:
  WebKitUserMessage* message_;
};

}  // namespace

CommittedPage CommittedPage::of(const char* url) {
  CommittedPage page{url ? url : "", std::nullopt};
  if (auto parsed = support::parse_url(page.url)) {
    page.origin = is_local_page_url(*parsed) ? CallerOrigin(LocalOrigin{})
                                             : CallerOrigin(RemoteOrigin{parsed->href()});
  }
  return page;
}

bool relay_command_call(BackendEvents& events, const std::string& label, const CommittedPage& page,
                        WebKitUserMessage* message) {
  const char* text = webkit_user_message_get_name(message);
  const std::string_view name = text ? text : "";
  if (!channel::is_call(name)) return false;
  const auto call = channel::decode_call(name);
  auto command = call ? command_name(call->command) : std::nullopt;
  if (!command) {
    send_answer(message, false, "malformed command call");
    return true;
  }

  // A document that is not the window's committed page (one being replaced, or a stale one)
  // has no say in what the window's page may call.
  if (page.url.empty() || page.url != call->document) {
    send_answer(message, false, "the calling document is not the window's current page");
    return true;
  }
  if (!page.origin) {
    send_answer(message, false, "the calling document's URL cannot be read");
    return true;
  }
  auto pending = std::make_shared<PendingCall>(message);
  events.command_called(
      label, label, std::move(*command), std::string(call->args), *page.origin,
      [pending](bool ok, std::string text) { pending->answer(ok, std::move(text)); });
  return true;
}

}  // namespace framework::gtk
