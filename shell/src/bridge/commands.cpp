#include "bridge/commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "bridge/bridge.hpp"
#include "bridge/command_args.hpp"
#include "bridge/notify.hpp"
#include "bridge/sounds.hpp"
#include "config/context.hpp"
#include "downloads/downloads.hpp"
#include "framework/app.hpp"
#include "incoming/incoming.hpp"
#include "updater/update_install.hpp"
#include "updater/updater.hpp"

namespace pelmor {

namespace {

// Where a command runs: at once on the main thread, as a task, or, for file-system work that can
// take long, on the pool for blocking jobs, where it cannot hold up the small commands' tasks.
enum class Runs { Inline, Task, Blocking };

// Reads the call's arguments and runs the body; the dispatcher answers the page with the result.
using CommandBody = CommandResult (*)(framework::CommandCall&);
// The same for a body that writes its answer's JSON text itself.
using TextBody = framework::Result<std::string> (*)(framework::CommandCall&);
// A body that answers the call itself, later and from any thread: its task does not wait for
// what the answer waits on.
using AnsweringBody = void (*)(framework::CommandCall&);
using Body = std::variant<CommandBody, TextBody, AnsweringBody>;

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

void reply_with(framework::CommandReply& reply, CommandResult result) {
  if (!result)
    reply.reply_error(std::move(result.error().text));
  else
    reply.reply_ok(*result);
}

CommandResult from_answer(CommandAnswer answer) {
  if (!answer) return framework::fail(std::move(answer.error()));
  return std::move(*answer);
}

framework::Result<std::string> run_incoming_pending(framework::CommandCall& call) {
  auto answer = incoming_pending(incoming_dir(call.app), framework::runtime(call.app).now());
  if (!answer) return framework::fail(std::move(answer.error()));
  return std::move(*answer);
}

framework::Result<std::string> run_incoming_read(framework::CommandCall& call) {
  auto args = read_command_args<std::string, std::string, std::uint64_t, std::uint64_t>(
      call, "entryId", "id", "offset", "length");
  if (!args) return std::unexpected(args.error());
  const auto& [entry_id, id, offset, length] = *args;
  auto answer = incoming_read(incoming_dir(call.app), entry_id, id, offset, length);
  if (!answer) return framework::fail(std::move(answer.error()));
  return std::move(*answer);
}

CommandResult run_incoming_clear(framework::CommandCall& call) {
  auto entry_id = read_command_arg<std::string>(call, "entryId");
  if (!entry_id) return std::unexpected(entry_id.error());
  return from_answer(incoming_clear(incoming_dir(call.app), *entry_id));
}

void run_notify(framework::CommandCall& call) {
  auto args = read_command_args<std::string, std::string, bool, std::optional<std::string>,
                                std::optional<std::vector<Action>>>(call, "title", "body", "silent",
                                                                    "path", "actions");
  if (!args) {
    reply_with(call.reply, std::unexpected(std::move(args.error())));
    return;
  }
  auto& [title, body, silent, path, actions] = *args;
  notify(call.app, {std::move(title), std::move(body), silent, std::move(path), std::move(actions)},
         [answer = call.reply](CommandResult result) mutable {
           reply_with(answer, std::move(result));
         });
}

CommandResult run_play_sound(framework::CommandCall& call) {
  auto name = read_command_arg<std::string>(call, "name");
  if (!name) return std::unexpected(name.error());
  return play_sound(call.app, *name);
}

CommandResult run_download_append(framework::CommandCall& call) {
  auto args = read_command_args<std::uint64_t, std::string>(call, "id", "base64");
  if (!args) return std::unexpected(args.error());
  return download_append(std::get<0>(*args), std::get<1>(*args));
}

CommandResult run_download_begin(framework::CommandCall& call) {
  auto args = read_command_args<std::string, std::string>(call, "name", "mime");
  if (!args) return std::unexpected(args.error());
  return download_begin(std::get<0>(*args), std::get<1>(*args));
}

CommandResult run_download_finish(framework::CommandCall& call) {
  auto args = read_command_args<std::optional<std::uint64_t>, bool>(call, "id", "ok");
  if (!args) return std::unexpected(args.error());
  return download_finish(std::get<0>(*args), std::get<1>(*args));
}

// The shell's commands, sorted by name: the dispatcher's table and the source of the commands'
// permission names. Each entry reads its arguments in the documented order before running.
constexpr std::array COMMANDS = {
    Command{"download_append", Runs::Blocking, run_download_append},
    Command{"download_begin", Runs::Blocking, run_download_begin},
    Command{"download_finish", Runs::Blocking, run_download_finish},
    Command{"incoming_clear", Runs::Blocking, run_incoming_clear},
    Command{"incoming_pending", Runs::Blocking, run_incoming_pending},
    Command{"incoming_read", Runs::Blocking, run_incoming_read},
    Command{"native_info", Runs::Inline,
            [](framework::CommandCall& call) -> CommandResult {
              return native_info(app_version(call.app));
            }},
    Command{"notification_max_actions", Runs::Task,
            [](framework::CommandCall&) -> CommandResult { return notification_max_actions(); }},
    Command{"notification_permission", Runs::Task,
            [](framework::CommandCall&) -> CommandResult { return notification_permission(); }},
    // Only reads its arguments and hands the banner to GIO, which waits for the daemon on its
    // own thread: a task's hand-off to a worker would be most of its time on this thread.
    Command{"notify", Runs::Inline, run_notify},
    // Only hands the clip to the sound thread, which takes no longer than a task's own hand-off.
    Command{"play_sound", Runs::Inline, run_play_sound},
    Command{"push_register", Runs::Task,
            [](framework::CommandCall&) -> CommandResult { return push_register(); }},
    Command{"push_token", Runs::Inline,
            [](framework::CommandCall&) -> CommandResult { return push_token(); }},
    Command{"push_unregister", Runs::Task,
            [](framework::CommandCall&) -> CommandResult { return push_unregister(); }},
    Command{"request_notification_permission", Runs::Task,
            [](framework::CommandCall&) -> CommandResult { return notification_permission(); }},
    Command{"update_restart", Runs::Task,
            [](framework::CommandCall& call) -> CommandResult {
              // Answered once the installer (if one waits) is taken and its install started. A
              // call before the menu made the update state finds nothing to install.
              if (framework::find_app_state<Updates>(call.app)) install_ready_update(call.app);
              return nullptr;
            }},
    Command{"update_state", Runs::Inline,
            [](framework::CommandCall& call) -> CommandResult {
              return update_status_json(current_update_status(call.app));
            }},
};

// Strictly in byte order: `find_command` searches by halves, and a name given twice would
// leave its second body unreachable.
static_assert(std::ranges::adjacent_find(COMMANDS, std::ranges::greater_equal{}, &Command::name) ==
              COMMANDS.end());

constexpr auto COMMAND_NAMES = [] {
  std::array<std::string_view, COMMANDS.size()> names{};
  std::ranges::transform(COMMANDS, names.begin(), &Command::name);
  return names;
}();

const Command* find_command(std::string_view name) {
  auto found = std::ranges::lower_bound(COMMANDS, name, {}, &Command::name);
  if (found == COMMANDS.end() || found->name != name) return nullptr;
  return &*found;
}

void answer(framework::CommandCall& call, Body body) {
  std::visit(
      [&call](auto run) {
        if constexpr (std::is_same_v<decltype(run), AnsweringBody>) {
          run(call);
        } else if constexpr (std::is_same_v<decltype(run), TextBody>) {
          auto result = run(call);
          if (!result)
            framework::reply_error(call, std::move(result.error().text));
          else
            framework::reply_json_text(call, std::move(*result));
        } else {
          reply_with(call.reply, run(call));
        }
      },
      body);
}

}  // namespace

std::span<const std::string_view> shell_command_names() {
  return COMMAND_NAMES;
}

bool handle_invoke(framework::CommandCall call) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  if (command->runs == Runs::Inline) {
    answer(call, command->body);
    return true;
  }
  framework::AppRef app = call.app;
  // Nothing waits for or cancels the work; it answers the page when its body is done.
  framework::Job job = [call = std::move(call), body = command->body]() mutable {
    answer(call, body);
  };
  if (command->runs == Runs::Blocking) {
    framework::spawn_blocking_job(app, std::move(job));
  } else {
    framework::spawn_task(app, std::move(job));
  }
  return true;
}

}  // namespace pelmor
