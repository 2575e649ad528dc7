#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_ref.hpp"
#include "framework/error.hpp"
#include "framework/plugin.hpp"

namespace framework {

// Runs on the main thread of the running instance for each later launch, with that launch's
// arguments (program path first) and working folder. A launch too large to read (over 1 MiB)
// comes with neither: an empty list and an empty folder.
using SecondLaunchCallback = std::function<void(const AppRef& app, std::vector<std::string> args,
                                                std::string working_folder)>;

// One running instance per user. The first instance listens on a Unix-domain socket named after
// the application's identifier in the user's runtime folder ($XDG_RUNTIME_DIR, else a private
// folder of the user's under /tmp). A later launch finds it there, hands over its arguments and
// working folder, and exits with code 0 during its setup, before any window exists. The running
// instance acts only on hand-overs from processes of its own user.
std::unique_ptr<Plugin> single_instance_plugin(SecondLaunchCallback second_launch_callback);
// The same with the given arguments (program path first) in place of the process's own.
std::unique_ptr<Plugin> single_instance_plugin(SecondLaunchCallback second_launch_callback,
                                               std::vector<std::string> args);

}  // namespace framework
