#pragma once

// Installing a downloaded update: the question before the restart, and the install itself, which
// ends the program once the installer runs or tells the user why it could not.

#include <string>
#include <string_view>

#include <framework/app_ref.hpp>

#include "updater/updater.hpp"

namespace pelmor {

// Asks "Restart Now" or "Later" when an installer waits and no such question is open.
void prompt_install(const framework::AppRef& app);
// The question's answer, on a blocking worker.
void on_update_prompt_answer(const framework::AppRef& app, bool answer);
// Takes the waiting installer (if any), refreshes, and installs it on a blocking worker; does not
// wait for the install.
void install_ready_update(const framework::AppRef& app);
void install_update_job(const framework::AppRef& app, ReadyUpdate update);

// A failure of the updater: the line "pelmor: " + `what` + ": " + `error` on standard error, then,
// when `show` is set, the dialog with `headline` and the error as its detail. The error is written
// as one line in both.
void report_update_failure(const framework::AppRef& app, bool show, std::string_view what,
                           const std::string& headline, std::string_view error);

}  // namespace pelmor
