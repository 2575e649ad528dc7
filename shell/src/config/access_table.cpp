/*
 * Turns each shell command name into an allow and a deny permission. It builds the access table
 * from those, the framework's manifests and a parsed capability, and passes any parse or grant
 * error through unchanged.
 */
#include "config/access_table.hpp"

#include <string>
#include <utility>

#include <default_capability.hpp>

#include "bridge/commands.hpp"

namespace pelmor {

std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  // "allow-" with "open_link" gives "allow-open-link"; every other byte is copied as it is.
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

framework::PermissionManifest shell_permission_manifest() {
  framework::PermissionManifest manifest;
  for (std::string_view command : shell_command_names()) {
    framework::CommandPermission allow;
    allow.identifier = permission_name("allow-", command);
    // The allow permission lists only its own command, and the deny one below blocks only that
    // command.
    allow.allow = {std::string(command)};
    framework::CommandPermission deny;
    deny.identifier = permission_name("deny-", command);
    deny.deny = {std::string(command)};
    manifest.permissions.emplace(allow.identifier, allow);
    manifest.permissions.emplace(deny.identifier, deny);
  }
  return manifest;
}

framework::Result<framework::CommandAccessTable> build_command_access_table(
    std::string_view capability_text) {
  framework::CommandAccessTable table;
  table.own_manifest = true;
  // Every manifest is in place before the capability is added, because a grant that names an
  // undeclared permission is an error.
  table.manifests.emplace(std::string(framework::APP_MANIFEST_KEY), shell_permission_manifest());
  table.manifests.merge(framework::framework_permission_manifests());
  auto capability = framework::parse_capability(capability_text);
  if (!capability) return std::unexpected(capability.error());
  if (auto added = framework::add_capability(table, *capability); !added) {
    return std::unexpected(added.error());
  }
  return table;
}

framework::Result<framework::CommandAccessTable> default_command_access_table() {
  return build_command_access_table(DEFAULT_CAPABILITY);
}

}  // namespace pelmor
