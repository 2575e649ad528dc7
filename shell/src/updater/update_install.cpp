#include "updater/update_install.hpp"

#include <memory>
#include <string>
#include <utility>

#include <framework/app.hpp>
#include <framework/services/update.hpp>

#include "dialog/dialog.hpp"
#include "report.hpp"

namespace pelmor {

void report_update_failure(const framework::AppRef& app, bool show, std::string_view what,
                           const std::string& headline, std::string_view error) {
  report_failure(what, error);
  if (show) inform(app, headline + "\n\n" + one_line(error));
}

void prompt_install(const framework::AppRef& app) {
  // A check whose download outlasted the application's end finds the state gone: nobody to ask.
  auto updates = framework::find_app_state<Updates>(app);
  if (!updates) return;
  auto version = updates->open_prompt();
  if (!version) return;
  ask_question(app,
               "Pelmor " + *version +
                   " is ready to install.\n\nPelmor restarts to finish the update. If you are "
                   "writing a message, finish or save it first.",
               "Restart Now", "Later", [app = framework::clone_app_ref(app)](bool answer) {
                 on_update_prompt_answer(app, answer);
               });
}

void on_update_prompt_answer(const framework::AppRef& app, bool answer) {
  if (answer) {
    install_ready_update(app);
  } else {
    // The installer keeps waiting; the menu item and the next manual check ask again.
    framework::app_state<Updates>(app).clear_prompt();
  }
}

void install_ready_update(const framework::AppRef& app) {
  auto& updates = framework::app_state<Updates>(app);
  // Of an answer and a command racing here, only one finds the installer.
  std::shared_ptr<ReadyUpdate> taken = updates.take_ready();
  updates.refresh();
  if (!taken) return;
  framework::spawn_blocking_job(app, [app = framework::clone_app_ref(app), taken]() mutable {
    install_update_job(app, std::move(*taken));
    taken.reset();
  });
}

void install_update_job(const framework::AppRef& app, ReadyUpdate update) {
  const auto service = framework::shared_app_state<framework::UpdateService>(app);
  // Checked again: these are the bytes about to run, not the ones that arrived.
  auto installed = service->verify_update_signature(update.record, update.installer.bytes());
  if (installed) installed = service->install_update(update.record, update.installer.bytes());
  // Once the installer has started the service has asked the program to end with exit code 0,
  // so nothing is restarted here: the installer starts the new version itself.
  if (installed) return;
  report_update_failure(app, true, "update install failed",
                        "Pelmor could not install the update. It stays at the current version.",
                        installed.error().text);
}

}  // namespace pelmor
