#pragma once

#include <string_view>

#include "framework/error.hpp"
#include "framework/services/notification.hpp"

namespace framework {

// Any thread. Asks the desktop's notification daemon on the session bus for a banner, under the
// application name `app_name`, and returns without waiting. `done` gets the outcome, failed with
// the bus's or the daemon's own error text, or with "the session bus did not answer in time" when
// the connection could not be opened within a call's time limit of the post (see
// NotificationService for where it runs).
void post_desktop_notification(std::string_view app_name, const SystemNotification& notification,
                               NotificationDone done);

}  // namespace framework
