#pragma once

// The `notify` command: a web app's notification becomes a desktop banner and an alert sound.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "bridge/command_args.hpp"
#include "framework/app_ref.hpp"
#include "framework/error.hpp"
#include "framework/services/notification.hpp"

namespace pelmor {

inline constexpr std::size_t MAX_TITLE_CHARS = 200;
inline constexpr std::size_t MAX_BODY_CHARS = 1000;
inline constexpr std::size_t MAX_PATH_BYTES = 200;
inline constexpr std::size_t MAX_ACTION_ID_BYTES = 40;
inline constexpr std::size_t MAX_ACTION_TITLE_CHARS = 40;
inline constexpr std::size_t MAX_ACTIONS = 2;

// A banner button: its name, its label and the in-app path it stands for.
struct Action {
  std::string id;
  std::string title;
  std::string path;
  friend bool operator==(const Action&, const Action&) = default;
};

// Reads an action from {"id", "title", "path"} (other keys ignored) or from an array of exactly
// those three texts in that order; answers the reader's message when it is neither.
std::optional<std::string> read_arg_value(const nlohmann::json& value, Action& out,
                                          ArgType<Action>);

// 1 to MAX_PATH_BYTES bytes, beginning with "/" but not with "//".
bool is_app_path(std::string_view text);

// The action as a banner may carry it, or none when its id, title or path is unfit.
std::optional<Action> clean_action(const Action& action);

// The actions a banner keeps: the first MAX_ACTIONS that `clean_action` keeps, cleaned, in order.
std::vector<Action> banner_actions(const std::vector<Action>& actions);

struct NotifyRequest {
  std::string title;
  std::string body;
  bool silent = false;
  std::optional<std::string> path;
  std::optional<std::vector<Action>> actions;
};

// Hands the banner to the application's notification service, which tells `done` how it went.
// This platform's banners show the title and the body only; the path, the silent flag and the
// actions are left aside.
void show_native_notification(const framework::AppRef& app, const std::string& title,
                              const std::string& body, const std::optional<std::string>& path,
                              bool silent, const std::vector<Action>& actions,
                              framework::NotificationDone done);

// Cuts and checks the request, shows the banner and starts its alert sound (the soft one when
// `silent`); a banner the service refuses is written to standard error, plays no sound and
// fails the command with the service's text. Returns without waiting for the service: `answer`
// gets the command's result once it has answered.
void notify(const framework::AppRef& app, NotifyRequest request,
            std::function<void(CommandResult)> answer);

}  // namespace pelmor
