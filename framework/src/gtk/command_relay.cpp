#include "gtk/command_relay.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/assets.hpp"
#include "framework/command_limits.hpp"
#include "gtk/channel_protocol.hpp"
#include "support/json.hpp"

namespace framework::gtk {

namespace {

void send_reply(WebKitUserMessage* message, const std::string& wire) {
  webkit_user_message_send_reply(message, webkit_user_message_new(wire.c_str(), nullptr));
}

// The answer as it travels. A bulk answer asks for receipt `receipt` when one is given.
std::string wire_answer(bool ok, std::string text, std::optional<std::uint64_t> receipt) {
  // Text that is not UTF-8 must not end the program; the page gets U+FFFD in its place.
  if (!ok)
    text = nlohmann::json(std::move(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!channel::is_bulk(text.size() + 1)) receipt.reset();
  return channel::encode_answer(ok, std::move(text), receipt);
}

void send_answer(WebKitUserMessage* message, bool ok, std::string text) {
  send_reply(message, wire_answer(ok, std::move(text), std::nullopt));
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

}  // namespace

std::uint64_t PendingReplies::add(WebKitUserMessage* message) {
  const auto id = next_++;
  messages_.emplace(id, WEBKIT_USER_MESSAGE(g_object_ref(message)));
  return id;
}

void PendingReplies::answer(std::uint64_t id, bool ok, std::string text) {
  auto found = messages_.find(id);
  if (found == messages_.end()) return;
  auto message = std::move(found->second);
  messages_.erase(found);
  std::string wire = wire_answer(ok, std::move(text), id);
  const auto bytes = wire.size();
  window_.offer(Outgoing{std::move(message), id, std::move(wire)}, bytes,
                [this](Outgoing outgoing) { send(std::move(outgoing)); });
}

void PendingReplies::send(Outgoing outgoing) {
  if (channel::is_bulk(outgoing.wire.size())) unreceived_[outgoing.id] = outgoing.wire.size();
  send_reply(outgoing.message.get(), outgoing.wire);
}

void PendingReplies::received(std::uint64_t id) {
  const auto found = unreceived_.find(id);
  if (found == unreceived_.end()) return;
  const auto bytes = found->second;
  unreceived_.erase(found);
  window_.release(bytes, [this](Outgoing outgoing) { send(std::move(outgoing)); });
}

void PendingReplies::new_page() {
  messages_.clear();
  window_ = {};
  unreceived_.clear();
}

CommittedPage CommittedPage::of(const char* url) {
  CommittedPage page{url ? url : "", std::nullopt};
  if (auto parsed = support::parse_url(page.url)) {
    page.origin = is_local_page_url(*parsed) ? CallerOrigin(LocalOrigin{})
                                             : CallerOrigin(RemoteOrigin{parsed->href()});
  }
  return page;
}

bool relay_command_call(BackendEvents& events, const std::string& label, const CommittedPage& page,
                        const std::shared_ptr<PendingReplies>& replies,
                        WebKitUserMessage* message) {
  const char* text = webkit_user_message_get_name(message);
  const std::string_view name = text ? text : "";
  if (channel::is_receipt(name)) {
    if (const auto id = channel::decode_receipt(name)) replies->received(*id);
    return true;
  }
  if (!channel::is_call(name)) return false;
  // Judged on the sizes alone, before anything is read: the web process is no judge of them, and
  // reading a long name, or repeating it in a refusal, would hold the main thread.
  if (command_call_too_large(name.size())) {
    send_answer(message, false, command_call_too_large_text());
    return true;
  }
  const auto call = channel::decode_call(name);
  if (call && command_name_too_long(call->command.size())) {
    send_answer(message, false, command_name_too_long_text());
    return true;
  }
  auto command = call ? command_name(call->command) : std::nullopt;
  if (!command) {
    send_answer(message, false, "malformed command call");
    return true;
  }

  // A document that is not the window's committed page (one being replaced, or a stale one)
  // has no say in what the window's page may call.
  if (page.url.empty() || page.url != call->document) {
    send_answer(message, false, channel::NOT_CURRENT_PAGE_TEXT);
    return true;
  }
  if (!page.origin) {
    send_answer(message, false, "the calling document's URL cannot be read");
    return true;
  }
  // The answer may come from any thread, also after the loop ended (a task finishing while the
  // program shuts down). Only the main thread touches the engine, so the answer goes there as a
  // job; once the loop has ended the job is refused and the answer dropped.
  const auto id = replies->add(message);
  std::weak_ptr<PendingReplies> table = replies;
  events.command_called(
      label, label, std::move(*command), call->args, *page.origin,
      [&events, table, id](bool ok, std::string text) {
        // A gone table means a gone window, and perhaps a gone application.
        if (table.expired()) return;
        (void)events.post_main_thread_job([table, id, ok, text = std::move(text)]() mutable {
          if (auto replies = table.lock()) replies->answer(id, ok, std::move(text));
        });
      });
  return true;
}

}  // namespace framework::gtk
