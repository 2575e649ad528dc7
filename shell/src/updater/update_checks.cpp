#include "updater/update_checks.hpp"

#include <string>
#include <utility>

#include <framework/app.hpp>
#include <framework/services/update.hpp>

#include "config/context.hpp"
#include "dialog/dialog.hpp"
#include "updater/update_install.hpp"
#include "updater/updater.hpp"

namespace pelmor {

void start_manual_check(const framework::AppRef& app) {
  framework::spawn_task(
      app, [app = framework::clone_app_ref(app)]() mutable { manual_check_task(std::move(app)); });
}

void start_background_checks(const framework::AppRef& app) {
  framework::spawn_task(app, [app = framework::clone_app_ref(app)] {
    background_check_loop(app, [app] { return framework::runtime(app).now(); });
  });
}

void manual_check_task(framework::AppRef app) {
  check_for_updates(app, true);
}

bool check_is_due(std::optional<framework::WallClock::time_point> last_check,
                  framework::WallClock::time_point reading) {
  if (!last_check) return true;
  // A clock set back leaves no difference to take: look now rather than wait for it to catch up.
  if (reading < *last_check) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(reading - *last_check) >=
         RECHECK_INTERVAL;
}

void background_check_loop(const framework::AppRef& app, const WallClockReading& now) {
  framework::sleep_for(app, FIRST_CHECK_DELAY);
  std::optional<framework::WallClock::time_point> last_check;
  for (;;) {
    const auto reading = now();
    if (check_is_due(last_check, reading)) {
      // Set before the check, also when it then finds another one running or an installer
      // waiting.
      last_check = reading;
      check_for_updates(app, false);
    }
    framework::sleep_for(app, WAKE_INTERVAL);
  }
}

void check_for_updates(const framework::AppRef& app, bool interactive) {
  // Shared, not borrowed: a download can outlast the application's end.
  auto updates = framework::shared_app_state<Updates>(app);
  switch (updates->try_begin_check()) {
    case CheckStart::Busy:
      if (interactive)
        inform(app, "Pelmor is already looking for an update. It will ask before it restarts.");
      return;
    case CheckStart::AlreadyReady:
      if (interactive) prompt_install(app);
      return;
    case CheckStart::Started:
      break;
  }
  // From here this call owns the state until it leaves it Idle or Ready.
  BegunCheck check(*updates);
  auto service = framework::shared_app_state<framework::UpdateService>(app);
  auto checker = service->new_update_checker(UPDATE_CHECK_TIMEOUT);
  auto found =
      checker ? checker->check_update()
              : framework::Result<std::optional<UpdateRecord>>(std::unexpected(checker.error()));
  if (!found) {
    check.set_idle();
    // The state has been changed (and shown) first; then the line, then the dialog.
    report_update_failure(app, interactive, "update check failed",
                          "Pelmor could not check for updates.", found.error().text);
    return;
  }
  if (!*found) {
    check.set_idle();
    if (interactive)
      inform(app, "Pelmor is up to date. You have version " + app_version(app) + ".");
    return;
  }

  UpdateRecord record = std::move(**found);
  const std::string version = record.version;
  updates->set_downloading(version);
  record.download_time_limit = UPDATE_DOWNLOAD_TIMEOUT;
  auto installer = service->download_update(record);
  if (!installer) {
    check.set_idle();
    report_update_failure(app, interactive, "update download failed",
                          "Pelmor found version " + version + " but could not download it.",
                          installer.error().text);
    return;
  }
  check.set_ready(std::move(record), std::move(*installer));
  if (interactive) prompt_install(app);
}

}  // namespace pelmor
