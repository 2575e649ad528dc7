#pragma once

#include <array>
#include <string_view>

namespace pelmor {

// The commands the shell offers the web app, in byte order. Its permissions ("allow-" and "deny-"
// with the name's "_" as "-") are made from this list, and only these names can be granted.
inline constexpr std::array<std::string_view, 17> SHELL_COMMANDS = {
    "download_append",
    "download_begin",
    "download_finish",
    "incoming_clear",
    "incoming_pending",
    "incoming_read",
    "native_info",
    "notification_max_actions",
    "notification_permission",
    "notify",
    "play_sound",
    "push_register",
    "push_token",
    "push_unregister",
    "request_notification_permission",
    "update_restart",
    "update_state",
};

}  // namespace pelmor
