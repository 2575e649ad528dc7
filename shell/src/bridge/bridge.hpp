#pragma once

// The bodies of the shell's small commands and the delivery of events to the web app's page.

#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app_ref.hpp"
#include "framework/error.hpp"

namespace pelmor {

// What a command answers: a JSON value for the page's promise, or the text that rejects it.
using CommandResult = framework::Result<nlohmann::json>;

// {"appVersion":…,"bridgeVersion":1,"capabilities":["app-update","app-return"],"platform":"windows"}
// as a generic object, so its keys are written in byte-wise ascending order.
nlohmann::json native_info(std::string_view app_version);

// The push token this process was given, or null: nothing sets it on this platform.
nlohmann::json push_token();
CommandResult push_register();
nlohmann::json push_unregister();

// Banners need no permission prompt here, so the page is always told "granted".
nlohmann::json notification_permission();
// Banners carry no buttons on this platform, so the page sends no actions.
nlohmann::json notification_max_actions();

// Calls the page's `__pelmorNativeEmit(event, payload)` in the main window, if the page defines
// it. Callable from any thread; an event for a missing window or page hook is lost.
void emit_to_page(const framework::AppRef& app, std::string_view event,
                  const nlohmann::json& payload);

}  // namespace pelmor
