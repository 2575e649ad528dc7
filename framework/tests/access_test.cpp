// Capabilities resolved into grants, and the access check's rules beyond the one-window case.

#include <gmock/gmock.h>

#include "framework/access.hpp"
#include "test_app.hpp"

namespace framework::test {
namespace {

// An application manifest with "allow-x"/"deny-x" for commands a and b and a set "both".
CommandAccessTable table_with_permissions() {
  // Builds four permissions under the application's manifest key, one allow and one deny for each
  // of a and b, plus the set "both", then adds the framework's manifests; merge moves over only
  // keys not already in the table.
  CommandAccessTable table;
  PermissionManifest manifest;
  // The loop variable is a std::string and not a const char*, so that "allow-" + command
  // concatenates instead of adding two pointers.
  for (std::string command : {"a", "b"}) {
    CommandPermission allow;
    allow.identifier = "allow-" + command;
    allow.allow = {command};
    CommandPermission deny;
    deny.identifier = "deny-" + command;
    deny.deny = {command};
    manifest.permissions.emplace(allow.identifier, allow);
    manifest.permissions.emplace(deny.identifier, deny);
  }
  // The set names only the two allow permissions, so a capability listing "both" grants a and b
  // but denies nothing.
  manifest.named_sets.emplace("both", PermissionSet{"both", "a and b", {"allow-a", "allow-b"}});
  table.manifests.emplace(std::string(APP_MANIFEST_KEY), std::move(manifest));
  table.manifests.merge(framework_permission_manifests());
  return table;
}

// Every check made through this helper also asserts that the boolean entry point and the
// grant-returning one agree: admitted exactly when command_access_check has a value.
bool admitted(const CommandAccessTable& table, std::string_view command, std::string_view window,
              std::string_view webview, const CallerOrigin& origin) {
  bool verdict = command_admitted(table, command, window, webview, origin);
  EXPECT_EQ(verdict, command_access_check(table, command, window, webview, origin).has_value());
  return verdict;
}

// The capability leaves local at its default and lists two remote patterns; a local page and a
// page under either pattern are both admitted.
TEST(AddCapability, ResolvesSetsAndGrantsLocalAndEachRemotePattern) {
  auto table = table_with_permissions();
  Capability capability{.identifier = "c",
                        .remote_urls = {"https://one.example/*", "https://two.example/app/*"},
                        .windows = {"main"},
                        .permissions = {"both"}};
  ASSERT_TRUE(add_capability(table, capability));

  // b is admitted although only "both" was named, which shows the set was resolved into its member
  // permissions.
  EXPECT_TRUE(admitted(table, "b", "main", "main", LocalOrigin{}));
  EXPECT_TRUE(admitted(table, "a", "main", "main", RemoteOrigin{"https://two.example/app/x"}));
  EXPECT_FALSE(admitted(table, "a", "main", "main", RemoteOrigin{"https://two.example/other"}));
  auto grants =
      command_access_check(table, "a", "main", "main", RemoteOrigin{"https://one.example/"});
  ASSERT_TRUE(grants);
  EXPECT_EQ(grants->size(), 1u) << "only the grants that match the caller are answered";
}

TEST(AddCapability, FrameworkSetsGrantNothing) {
  auto table = table_with_permissions();
  // The wildcard window pattern means the capability applies in every window, so an empty result
  // below can only come from the sets themselves.
  Capability capability{.identifier = "c", .windows = {"*"}};
  // Each area of the framework and its services can be named.
  for (const auto& [area, manifest] : framework_permission_manifests())
    capability.permissions.push_back(area + ":default");
  // Each named area must appear among the framework manifests, so a missing area fails here and
  // not silently in add_capability.
  for (std::string_view area : {"core:app", "core:window", "core:webview", "deep-link", "dialog",
                                "notification", "opener", "single-instance", "updater"})
    EXPECT_THAT(capability.permissions, testing::Contains(std::string(area) + ":default"));
  ASSERT_TRUE(add_capability(table, capability));
  // Every framework default set resolves to no allow grant.
  EXPECT_TRUE(table.allowed.empty());
}

TEST(AddCapability, AnErrorLeavesTheTableUnchanged) {
  auto table = table_with_permissions();
  // The cases are an unknown permission after a valid one, an unknown framework area, a remote
  // pattern that is refused, and a window pattern with a reversed range; after each, the table
  // still holds no grant, so add_capability adds all of a capability's grants or none.
  for (Capability capability :
       {Capability{.identifier = "c", .windows = {"main"}, .permissions = {"allow-a", "nope"}},
        Capability{.identifier = "c", .windows = {"main"}, .permissions = {"core:nope:default"}},
        Capability{.identifier = "c",
        .remote_urls = {"https://x.example/(a)"},
        .windows = {"main"},
        .permissions = {"allow-a"}},
        Capability{.identifier = "c", .windows = {"[z-a]"}, .permissions = {"allow-a"}}}) {
    EXPECT_FALSE(add_capability(table, capability));
    EXPECT_TRUE(table.allowed.empty());
  }
}

// One capability allows a and b in webviews labelled pane-*, in any window; the other denies b
// only in the window "tool".
TEST(CommandAccessCheck, ADenyGrantWinsAndWebViewLabelsCount) {
  auto table = table_with_permissions();
  ASSERT_TRUE(add_capability(table, Capability{.identifier = "allow",
                                               .webviews = {"pane-*"},
                                               .permissions = {"allow-a", "allow-b"}}));
  ASSERT_TRUE(add_capability(
      table, Capability{.identifier = "deny", .windows = {"tool"}, .permissions = {"deny-b"}}));

  EXPECT_TRUE(admitted(table, "a", "any", "pane-1", LocalOrigin{}));
  // A window labelled pane-1 does not match, because webview patterns are compared with the
  // webview label only.
  EXPECT_FALSE(admitted(table, "a", "pane-1", "other", LocalOrigin{}));
  EXPECT_TRUE(admitted(table, "b", "main", "pane-2", LocalOrigin{}));
  // The webview still matches the allow grant, but the deny grant for window "tool" overrides it.
  EXPECT_FALSE(admitted(table, "b", "tool", "pane-2", LocalOrigin{}));
}

TEST(CommandAccessCheck, ANonLocalCapabilityLeavesLocalPagesOut) {
  auto table = table_with_permissions();
  ASSERT_TRUE(add_capability(table, Capability{.identifier = "remote-only",
                                               .local = false,
                                               .remote_urls = {"https://one.example/*"},
                                               .windows = {"main"},
                                               .permissions = {"allow-a"}}));
  // With local set to false, a local page is refused even in the listed window.
  EXPECT_FALSE(admitted(table, "a", "main", "main", LocalOrigin{}));
  EXPECT_TRUE(admitted(table, "a", "main", "main", RemoteOrigin{"https://one.example/"}));
}

TEST(ParseCapability, ReadsTheFileFormAndRefusesMistypedMembers) {
  // Extra members such as "$schema" and "description" are accepted, and remote patterns are read
  // from the nested "remote.urls" array.
  auto capability = parse_capability(R"({"$schema":"s","identifier":"c","description":"d",
      "local":false,"remote":{"urls":["https://one.example/*"]},"windows":["main"],
      "webviews":["w"],"permissions":["allow-a"]})");
  ASSERT_TRUE(capability) << capability.error().text;
  EXPECT_EQ(capability->identifier, "c");
  EXPECT_FALSE(capability->local);
  EXPECT_THAT(capability->remote_urls, testing::ElementsAre("https://one.example/*"));
  EXPECT_THAT(capability->windows, testing::ElementsAre("main"));
  EXPECT_THAT(capability->webviews, testing::ElementsAre("w"));
  EXPECT_THAT(capability->permissions, testing::ElementsAre("allow-a"));

  // Refused in turn: no identifier, windows as a string, a permission given as an object, local as
  // a string, and an array instead of an object.
  for (const char* bad : {R"({"windows":["main"]})", R"({"identifier":"c","windows":"main"})",
                          R"({"identifier":"c","permissions":[{"identifier":"allow-a"}]})",
                          R"({"identifier":"c","local":"yes"})", R"([])"}) {
    EXPECT_FALSE(parse_capability(bad)) << bad;
  }
}

class RuntimeGrant : public TestApp {};

TEST_F(RuntimeGrant, AdmitsCallsFromThenOn) {
  auto context = test_context();
  // The table holds permissions but no capability, so at first every command is refused.
  context.access = table_with_permissions();
  AppBuilder builder;
  // The handler answers with the command's name, which comes back as a JSON string.
  builder.set_command_handler([](CommandCall call) {
    reply_ok(call, call.name);
    return true;
  });
  ASSERT_TRUE(start(std::move(builder), std::move(context)));
  headless::CommandRequest request{.name = "a", .origin = RemoteOrigin{"http://127.0.0.1:8080/"}};

  EXPECT_EQ(driver->call_command(request).get(),
            (headless::CommandAnswer{false, "Command a not allowed by ACL"}));
  // The grant takes effect for calls made after it on the running application.
  ASSERT_TRUE(grant_runtime_capability(app(), Capability{.identifier = "dev",
                                                         .remote_urls = {"http://127.0.0.1:8080/*"},
                                                         .windows = {"main"},
                                                         .permissions = {"allow-a"}}));
  EXPECT_EQ(driver->call_command(request).get(), (headless::CommandAnswer{true, "\"a\""}));
  // A runtime grant naming an unknown permission is refused.
  EXPECT_FALSE(grant_runtime_capability(
      app(), Capability{.identifier = "bad", .windows = {"main"}, .permissions = {"allow-z"}}));
}

}  // namespace
}  // namespace framework::test
