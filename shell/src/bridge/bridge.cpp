/*
 * Answers the shell's small commands with fixed values for this platform and delivers events to
 * the page by running a script in the main window. The push token sits in a process-wide optional
 * read under a mutex; the other answers are built fresh on each call.
 */
#include "bridge/bridge.hpp"

#include <mutex>
#include <optional>
#include <string>

#include <support/json.hpp>

#include "framework/window.hpp"

namespace pelmor {

namespace {

// Process-wide; held only to copy the value out. Nothing sets it on this platform.
std::mutex push_token_lock;
std::optional<nlohmann::json> current_push_token;

}  // namespace

nlohmann::json native_info(std::string_view app_version) {
  nlohmann::json info = nlohmann::json::object();
  info["appVersion"] = std::string(app_version);
  info["bridgeVersion"] = 1u;
  info["capabilities"] = nlohmann::json::array({"app-update", "app-return"});
  info["platform"] = "windows";
  return info;
}

nlohmann::json push_token() {
  std::lock_guard lock(push_token_lock);
  // An unset token becomes JSON null, which the page receives as null.
  return current_push_token.value_or(nullptr);
}

CommandResult push_register() {
  return framework::fail("push is not available on this platform");
}

nlohmann::json push_unregister() {
  return nullptr;
}

nlohmann::json notification_permission() {
  return "granted";
}

nlohmann::json notification_max_actions() {
  return 0u;
}

void emit_to_page(const framework::AppRef& app, std::string_view event,
                  const nlohmann::json& payload) {
  auto window = framework::find_window(app, "main");
  if (!window) return;
  // For event "x" and payload {"a":1} the script is
  // window.__pelmorNativeEmit&&window.__pelmorNativeEmit("x",{"a":1}); the && test skips the call
  // when the hook is undefined.
  std::string script = "window.__pelmorNativeEmit&&window.__pelmorNativeEmit(";
  script += support::json_quote(event);
  script += ',';
  // Replacing invalid UTF-8 keeps a bad payload text from aborting the delivery.
  script += payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script += ')';
  (void)framework::run_page_script(*window, std::move(script));
}

}  // namespace pelmor
