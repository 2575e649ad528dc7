#pragma once

// Installing a downloaded update: the question before the restart, and the install itself, which
// ends the program once the installer runs or tells the user why it could not.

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

// "pelmor: " + `what` + ": " + `error`, as one line on standard error.
void write_update_failure(std::string_view what, std::string_view error);

}  // namespace pelmor
