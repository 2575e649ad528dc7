// Capabilities: reading their file form and resolving their permissions into grants.

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/app_core.hpp"
#include "framework/access.hpp"

namespace framework {

namespace {

using Json = nlohmann::json;

// A missing key gives an empty list, not an error. For example, a capability without "windows"
// gets no window globs.
Result<std::vector<std::string>> read_texts(const Json& object, const char* key) {
  std::vector<std::string> texts;
  auto member = object.find(key);
  if (member == object.end()) return texts;
  if (!member->is_array()) return fail(std::string("capability: \"") + key + "\" is not a list");
  for (const Json& element : *member) {
    if (!element.is_string()) {
      return fail(std::string("capability: \"") + key + "\" holds a value that is not a text");
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

// The commands a capability's permissions allow and deny.
struct Resolved {
  // These are sets, so a command named by several permissions is kept once.
  std::set<std::string> allow, deny;
};

// Sets may name sets; deeper than this is taken for a cycle.
constexpr int MAX_SET_DEPTH = 16;

// Declared ahead because resolve_set and resolve_permission call each other.
Result<void> resolve_permission(const CommandAccessTable& table, std::string_view identifier,
                                int depth, Resolved& out);

// Members of a set are named relative to the set's manifest.
Result<void> resolve_set(const CommandAccessTable& table, std::string_view key,
                         const PermissionSet& set, int depth, Resolved& out) {
  // Depth is 0 for a capability's own permission, and each set member is resolved one deeper. A
  // set that lists itself therefore recurses until it is reached at depth 16, where it fails here
  // instead of looping.
  if (depth >= MAX_SET_DEPTH)
    return fail("permission set \"" + set.identifier + "\" nests too deep");
  for (const std::string& member : set.permissions) {
    // A bare member "read" of the set in manifest "fs" becomes "fs:read". Names that already hold
    // a colon, and members of the app manifest's sets, are used as written.
    std::string name = key == APP_MANIFEST_KEY || member.find(':') != std::string::npos
                           ? member
                           : std::string(key) + ":" + member;
    if (auto step = resolve_permission(table, name, depth + 1, out); !step) return step;
  }
  return {};
}

Result<void> resolve_permission(const CommandAccessTable& table, std::string_view identifier,
                                int depth, Resolved& out) {
  // The last colon splits the name: "a:b:c" gives key "a:b" and id "c". A name with no colon
  // belongs to the app manifest.
  auto colon = identifier.rfind(':');
  std::string_view key =
      colon == std::string_view::npos ? APP_MANIFEST_KEY : identifier.substr(0, colon);
  std::string_view id = colon == std::string_view::npos ? identifier : identifier.substr(colon + 1);
  auto unknown = [&] { return fail("unknown permission \"" + std::string(identifier) + "\""); };

  auto manifest = table.manifests.find(key);
  if (manifest == table.manifests.end()) return unknown();
  const PermissionManifest& permissions = manifest->second;
  // Plain permissions are looked up first, so a permission with the same id as a set, or named
  // "default", wins over the set.
  if (auto permission = permissions.permissions.find(id);
      permission != permissions.permissions.end()) {
    const CommandPermission& p = permission->second;
    // The channel does not hand scopes to commands, so a scoped grant would allow more than it
    // says.
    if (p.scope_allow || p.scope_deny) {
      return fail("permission \"" + std::string(identifier) +
                  "\" has scopes, which are not supported");
    }
    out.allow.insert(p.allow.begin(), p.allow.end());
    out.deny.insert(p.deny.begin(), p.deny.end());
    return {};
  }
  if (id == "default" && permissions.default_set) {
    return resolve_set(table, key, *permissions.default_set, depth, out);
  }
  if (auto set = permissions.named_sets.find(id); set != permissions.named_sets.end()) {
    return resolve_set(table, key, set->second, depth, out);
  }
  return unknown();
}

// The first pattern that fails to compile ends the call with its error.
Result<std::vector<support::Glob>> compile_globs(const std::vector<std::string>& patterns) {
  std::vector<support::Glob> globs;
  for (const std::string& pattern : patterns) {
    auto glob = support::compile_glob(pattern);
    if (!glob) return fail(glob.error().text);
    globs.push_back(std::move(*glob));
  }
  return globs;
}

// Every grant shares the same window and webview globs. There is one grant for local pages when
// local is set, and one per remote URL pattern; with neither, the list is empty.
Result<std::vector<CommandGrant>> grants_of(const Capability& capability) {
  auto windows = compile_globs(capability.windows);
  if (!windows) return std::unexpected(windows.error());
  auto webviews = compile_globs(capability.webviews);
  if (!webviews) return std::unexpected(webviews.error());
  std::vector<CommandGrant> grants;
  if (capability.local)
    grants.push_back(CommandGrant{std::nullopt, *windows, *webviews, LocalContext{}});
  for (const std::string& url : capability.remote_urls) {
    auto pattern = support::compile_url_pattern(url);
    if (!pattern) return fail(pattern.error().text);
    grants.push_back(
        CommandGrant{std::nullopt, *windows, *webviews, RemoteContext{std::move(*pattern)}});
  }
  return grants;
}

}  // namespace

Result<Capability> parse_capability(std::string_view json_text) {
  // Parsing with exceptions off: invalid text comes back as a discarded value, not a throw.
  Json json = Json::parse(json_text, nullptr, false);
  if (json.is_discarded()) return fail("capability: not valid JSON");
  if (!json.is_object()) return fail("capability: not a JSON object");
  Capability capability;
  auto identifier = json.find("identifier");
  if (identifier == json.end() || !identifier->is_string()) {
    return fail("capability: \"identifier\" is missing or not a text");
  }
  capability.identifier = identifier->get<std::string>();
  if (auto local = json.find("local"); local != json.end()) {
    if (!local->is_boolean()) return fail("capability: \"local\" is not a boolean");
    capability.local = local->get<bool>();
  }
  if (auto remote = json.find("remote"); remote != json.end()) {
    if (!remote->is_object()) return fail("capability: \"remote\" is not an object");
    auto urls = read_texts(*remote, "urls");
    if (!urls) return std::unexpected(urls.error());
    capability.remote_urls = std::move(*urls);
  }
  // Reads the three plain list keys through member pointers; the first bad list ends the parse.
  for (auto [key, field] :
       {std::pair{"windows", &Capability::windows}, std::pair{"webviews", &Capability::webviews},
        std::pair{"permissions", &Capability::permissions}}) {
    auto texts = read_texts(json, key);
    if (!texts) return std::unexpected(texts.error());
    capability.*field = std::move(*texts);
  }
  return capability;
}

// Every permission is resolved and every grant is compiled before the table is touched, so a
// capability that fails leaves the table unchanged. A command that is both allowed and denied gets
// the grants in both maps.
Result<void> add_capability(CommandAccessTable& table, const Capability& capability) {
  Resolved resolved;
  for (const std::string& permission : capability.permissions) {
    if (auto step = resolve_permission(table, permission, 0, resolved); !step) {
      return fail("capability \"" + capability.identifier + "\": " + step.error().text);
    }
  }
  auto grants = grants_of(capability);
  if (!grants) return std::unexpected(grants.error());
  for (const std::string& command : resolved.allow) {
    auto& list = table.allowed[command];
    list.insert(list.end(), grants->begin(), grants->end());
  }
  for (const std::string& command : resolved.deny) {
    auto& list = table.denied[command];
    list.insert(list.end(), grants->begin(), grants->end());
  }
  return {};
}

Result<void> grant_runtime_capability(const AppRef& app, const Capability& capability) {
  AppCore& core = core_of(app);
  // The table can change at runtime, so it is changed under access_mutex, as the header requires.
  std::lock_guard lock(core.access_mutex());
  return add_capability(core.access_table(), capability);
}

}  // namespace framework
