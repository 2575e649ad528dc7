#pragma once

// Which pages may call which commands. Permissions name commands; a capability grants
// permissions to windows (by label pattern) for pages from the local pages or from remote URLs
// (by URL pattern). The resolved form, `CommandAccessTable`, is what the command channel tests
// every call against before the application's handler sees it: a command that no grant names is
// refused, whoever calls it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <support/glob.hpp>
#include <support/url_pattern.hpp>

#include "framework/app_ref.hpp"
#include "framework/commands.hpp"
#include "framework/error.hpp"

namespace framework {

// A named list of permission identifiers.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

// One permission: the commands it allows or denies.
struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
  std::optional<std::uint64_t> version;
};

// The permissions of the application or of one area of the framework.
struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, CommandPermission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> named_sets;
  std::optional<nlohmann::json> scope_schema;
};

// The key of the application's own manifest. The application's permissions are named plainly in
// a capability ("allow-x"); the framework's as "<manifest key>:<identifier>".
inline constexpr std::string_view APP_MANIFEST_KEY = "__app-acl__";

// Where a granted page must come from.
struct LocalContext {};  // the framework's local pages
struct RemoteContext {
  support::UrlPattern url;
};
using CallerContext = std::variant<LocalContext, RemoteContext>;

// A call matches a grant when a window pattern matches its window's label or a web-view pattern
// its web view's label, and its page matches the context.
struct CommandGrant {
  std::optional<std::string> scope_id;
  std::vector<support::Glob> windows;
  std::vector<support::Glob> webviews;
  CallerContext context;
};

struct CommandAccessTable {
  // The application declared its own permissions, so its commands are granted only through them.
  bool own_manifest = false;
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> command_scopes;
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> global_scopes;
};

// The grants that admit a call of `command` from a page in window `window`, web view `webview`,
// loaded from `origin`; none when the call is refused (a matching deny grant, no allow grant for
// the command, or none that matches the caller).
std::optional<std::vector<CommandGrant>> command_access_check(const CommandAccessTable& table,
                                                              std::string_view command,
                                                              std::string_view window,
                                                              std::string_view webview,
                                                              const CallerOrigin& origin);
// The same test when only its verdict matters.
bool command_admitted(const CommandAccessTable& table, std::string_view command,
                      std::string_view window, std::string_view webview,
                      const CallerOrigin& origin);

// A grant of permissions to windows, as written in a capability file. With `local` the grants
// cover the local pages; each remote URL pattern adds the pages that match it.
struct Capability {
  std::string identifier{};
  bool local = true;
  std::vector<std::string> remote_urls{};
  std::vector<std::string> windows{};
  std::vector<std::string> webviews{};
  std::vector<std::string> permissions{};
};

// Reads a capability file: "identifier", "local", "remote" {"urls"}, "windows", "webviews" and
// "permissions" (identifiers as texts); other keys ("$schema", "description", ...) are ignored.
Result<Capability> parse_capability(std::string_view json_text);

// Adds the grants of `capability` to the table. Fails, leaving the table unchanged, on an
// unknown permission identifier or a malformed window, web-view or URL pattern (with the
// pattern parser's text).
Result<void> add_capability(CommandAccessTable& table, const Capability& capability);

// The framework's own permission manifests, by key. Pages may call no command of the framework
// or of its services, so these only describe each area; nothing can grant a command through them.
std::map<std::string, PermissionManifest, std::less<>> framework_permission_manifests();

// Adds a capability to the running application's table, under the table's lock.
Result<void> grant_runtime_capability(const AppRef& app, const Capability& capability);

}  // namespace framework
