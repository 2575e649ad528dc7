#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/app_ref.hpp"
#include "framework/error.hpp"
#include "framework/plugin.hpp"

namespace framework {

// A banner of the desktop: a title and a text, shown as they are (never read as markup).
struct SystemNotification {
  std::string title;
  std::string body;
};

// How a banner went: nothing once the desktop's service has accepted it, or why it was not shown.
using NotificationDone = std::function<void(Result<void>)>;

// Posts banners through the desktop's notification service (org.freedesktop.Notifications on
// the session bus). Registered as application state by its service; usable from any thread.
class NotificationService {
 public:
  explicit NotificationService(AppRef app) : app_(std::move(app)) {}
  // Returns without waiting for the desktop's service or the bus; `done` runs exactly once, on
  // the main thread, or at once on this thread when the banner's text cannot be sent.
  // Its error is that service's own text (for example when no notification daemon runs); a
  // service or a session bus that does not answer within a few seconds counts as failed.
  void post_system_notification(const SystemNotification& notification,
                                NotificationDone done) const;

 private:
  AppRef app_;
};

// The service. Its page script gives every document a `Notification` class of its own, which
// asks for the service's commands ("plugin:notification|..."); an application that offers its
// own class installs it later, over this one.
std::unique_ptr<Plugin> notification_plugin();

}  // namespace framework
