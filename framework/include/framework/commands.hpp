#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/app_ref.hpp"

namespace framework {

// Where a page that calls a command was loaded from.
struct LocalOrigin {};  // the framework's local pages
struct RemoteOrigin {
  std::string url;  // the calling document's URL
};
using CallerOrigin = std::variant<LocalOrigin, RemoteOrigin>;

// The answer channel of one call. Exactly one answer reaches the page; later ones are ignored
// and reported as false. A call whose last copy is dropped unanswered answers the error "the
// command ended without an answer".
class CommandReply {
 public:
  using Sink = std::function<void(bool ok, std::string json_or_error)>;
  explicit CommandReply(Sink sink);
  bool reply_ok(const nlohmann::json& value);
  // Answers JSON text the caller wrote itself (a large answer need not exist as JSON values
  // too). The text must be valid JSON.
  bool reply_json_text(std::string json_text);
  bool reply_error(std::string text);
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One call of a page command that passed the access check.
struct CommandCall {
  std::string name;
  nlohmann::json args;  // the page's argument object
  std::string window;   // label of the calling window
  std::string webview;  // label of the calling web view
  CallerOrigin origin;
  AppRef app;
  CommandReply reply;
};

inline bool reply_ok(CommandCall& call, const nlohmann::json& value) {
  return call.reply.reply_ok(value);
}
inline bool reply_json_text(CommandCall& call, std::string json_text) {
  return call.reply.reply_json_text(std::move(json_text));
}
inline bool reply_error(CommandCall& call, std::string text) {
  return call.reply.reply_error(std::move(text));
}

// Takes a call and answers it now or later; false when the name is not one of its commands.
using CommandHandler = std::function<bool(CommandCall)>;

}  // namespace framework
