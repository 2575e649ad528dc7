#include <spawn.h>
#include <unistd.h>

#include <support/os_error.hpp>

#include "services/installer.hpp"

extern char** environ;

namespace framework {
namespace {

// One argument as the Windows command-line parser reads it back: quoted when it is empty or holds
// white space or a quote; backslashes doubled where they come before a quote.
std::string command_line_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace

std::string msi_property_value(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) {
    if (!line.empty()) line += ' ';
    line += command_line_argument(arg);
  }
  std::string value = "\"";
  for (char c : line) {
    if (c == '"') value += '"';
    value += c;
  }
  value += '"';
  return value;
}

InstallerCommand installer_command(InstallerKind kind, const std::filesystem::path& installer,
                                   const std::vector<std::string>& own_args,
                                   const char* systemroot) {
  if (kind == InstallerKind::Msi) {
    const std::string program =
        systemroot ? std::string(systemroot) + "/System32/msiexec.exe" : "msiexec.exe";
    return {program,
            {"/i", installer.string(), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
             "LAUNCHAPPARGS=" + msi_property_value(own_args)}};
  }
  InstallerCommand command{installer.string(), {"/P", "/UPDATE", "/R", "/ARGS"}};
  command.args.insert(command.args.end(), own_args.begin(), own_args.end());
  return command;
}

namespace {

// What posix_spawn is told, released however the start ends.
struct SpawnSettings {
  SpawnSettings() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
};

}  // namespace

Result<void> start_installer(const InstallerCommand& command) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  SpawnSettings settings;
  // A session of its own: the installer outlives this process and its terminal.
  posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSID);
  // Only standard input, output and error go with it: libraries open descriptors without
  // close-on-exec, and none of them is the installer's business.
  posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  // A bare program name is looked up on the search path, as the desktop's launcher would.
  const int started =
      posix_spawnp(&pid, argv[0], &settings.actions, &settings.attributes, argv.data(), environ);
  if (started != 0)
    return fail("cannot start the installer " + command.program + ": " +
                support::os_error_text(started));
  return {};
}

}  // namespace framework
