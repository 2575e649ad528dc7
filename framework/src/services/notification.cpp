/*
 * Provides a notification plugin. Its setup stores a NotificationService as app state, and its
 * page script installs a web Notification class whose banners and permission requests become the
 * plugin's commands. The service posts a system notification through the core's backend, which
 * passes it to the desktop notification code along with the app's name.
 */
#include "framework/services/notification.hpp"

#include <string>
#include <vector>

#include "core/app_core.hpp"
#include "framework/app.hpp"
#include "services/desktop_notifications.hpp"

namespace framework {
namespace {

// The page side of the service: a `Notification` class whose banners and permission requests
// are the service's commands. It calls through the framework's page internals object, read once
// so that a page replacing it later cannot redirect the calls; without it (a frame, or a page
// without the command channel) the class keeps the permission "denied" and shows nothing.
constexpr const char* PAGE_SCRIPT = R"JS((function () {
  'use strict';
  var internals = window.__FRAMEWORK_INTERNALS__;
  var invoke = internals && typeof internals.invoke === 'function' ? internals.invoke : null;
  var permission = invoke ? 'default' : 'denied';
  function call(command, args) {
    return new Promise(function (resolve) {
      resolve(invoke.call(internals, 'plugin:notification|' + command, args));
    });
  }
  function fire(target, type) {
    var event = new Event(type);
    var handler = target['on' + type];
    if (typeof handler === 'function') handler.call(target, event);
    target.dispatchEvent(event);
  }
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      options = options || {};
      this.title = String(title);
      this.body = options.body == null ? '' : String(options.body);
      this.onshow = this.onclick = this.onclose = this.onerror = null;
      if (permission !== 'granted') return;
      var self = this;
      call('notify', {title: this.title, body: this.body}).then(
          function () { fire(self, 'show'); },
          function () { fire(self, 'error'); });
    }
    static get permission() { return permission; }
    static requestPermission(callback) {
      var asked = invoke ? call('request_permission', {}).then(function (answer) {
        if (answer === 'granted' || answer === 'denied' || answer === 'default') permission = answer;
      }, function () {}) : Promise.resolve();
      return asked.then(function () {
        if (typeof callback === 'function') callback(permission);
        return permission;
      });
    }
    close() {}
  }
  Object.defineProperty(window, 'Notification',
                        {value: Notification, writable: true, configurable: true});
})();)JS";

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  Result<void> setup(const AppRef& app) override {
    // The service is built with the app reference that it later reads the config and the core
    // from.
    register_app_state(app, std::make_shared<NotificationService>(app));
    return {};
  }
  // The one script above, which defines window.Notification as writable and configurable, so a
  // page can still replace it.
  std::vector<std::string> page_scripts() const override { return {PAGE_SCRIPT}; }
};

}  // namespace

void NotificationService::post_system_notification(const SystemNotification& notification,
                                                   NotificationDone done) const {
  const AppConfig& config = app_config(app_);
  // The product name when the config sets one, else the identifier; for example, a config with no
  // product name shows its identifier as the sender.
  const std::string& app_name = config.product_name ? *config.product_name : config.identifier;
  // The completion callback is moved on to the backend unchanged.
  core_of(app_).backend().post_notification(app_name, notification, std::move(done));
}

void Backend::post_notification(std::string_view app_name, const SystemNotification& notification,
                                NotificationDone done) {
  // The backend adds nothing here: the app name, notification and callback go straight to the
  // desktop code.
  post_desktop_notification(app_name, notification, std::move(done));
}

std::unique_ptr<Plugin> notification_plugin() {
  // Each call makes a new plugin, owned by the caller.
  return std::make_unique<NotificationPlugin>();
}

}  // namespace framework
