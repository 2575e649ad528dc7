#pragma once

// The command handler that start-up installs: it matches a page's call against the shell's
// commands and answers it on the main thread or from a command task.

#include <span>
#include <string_view>

#include "framework/commands.hpp"

namespace pelmor {

// True when the name is one of the shell's commands (the call is then answered, now or later);
// false leaves the call to the channel, which rejects it with "Command <name> not found". Runs on
// the main thread.
bool handle_invoke(framework::CommandCall call);

// The names `handle_invoke` answers, in byte order. The permissions are made from them ("allow-"
// and "deny-" with the name's "_" as "-"), and only these names can be granted.
std::span<const std::string_view> shell_command_names();

}  // namespace pelmor
