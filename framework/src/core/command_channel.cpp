// A page's call of a command: the access check first, then the application's handler, on the
// main thread.

#include <mutex>
#include <utility>

#include "core/app_core.hpp"
#include "framework/command_limits.hpp"
#include "support/json.hpp"

namespace framework {

namespace {
std::string refused_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}
std::string unknown_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}
}  // namespace

void AppCore::command_called(const std::string& label, const std::string& webview, std::string name,
                             std::string_view args_json, CallerOrigin origin,
                             CommandReply::Sink sink) {
  CommandReply reply(std::move(sink));
  // Judged on the text alone, before anything reads it: parsing is what takes the time.
  if (command_args_too_large(args_json.size())) {
    reply.reply_error(command_args_too_large_text());
    return;
  }
  bool admitted;
  {
    std::lock_guard lock(access_mutex_);
    admitted = command_admitted(context_.access, name, label, webview, origin);
  }
  if (!admitted) {
    reply.reply_error(refused_text(name));
    return;
  }
  // The page's arguments are usually an object; anything else is passed on as it came.
  auto args = support::parse_page_json(args_json);
  if (args.is_discarded()) {
    reply.reply_error("invalid arguments for command " + name + ": not JSON");
    return;
  }
  auto handler = command_handler();
  if (!handler) {
    reply.reply_error(unknown_text(name));
    return;
  }
  CommandCall call{name, std::move(args), label, webview, std::move(origin), ref(), reply};
  // A handler that does not know the name leaves the call unanswered and says so.
  if (!handler(std::move(call))) reply.reply_error(unknown_text(name));
}

void AppCore::menu_selected(const std::string& id) {
  if (auto handler = handlers().menu) handler(ref(), id);
}

}  // namespace framework
