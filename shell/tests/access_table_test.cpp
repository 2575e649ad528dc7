/*
 * Tests the command access table built from the shell's capability. Parameterised callers check
 * which window label, origin and command name the grant admits, with each refusal answered by the
 * channel's "not allowed by ACL" text. Further tests check the table's manifests and per-command
 * grants, check that the bundled capability file is carried byte for byte with CR LF line ends,
 * and check that malformed capabilities yield an error rather than a table that grants nothing.
 */
#include "config/access_table.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <default_capability.hpp>

#include "bridge/commands.hpp"
#include "command_test_app.hpp"

namespace {

using framework::LocalOrigin;
using framework::RemoteOrigin;
using framework::headless::CommandAnswer;
using framework::headless::CommandRequest;

// The exact JSON text that native_info answers to an admitted caller; answers are compared as
// strings, so key order and spacing must match.
constexpr const char* NATIVE_INFO =
    R"({"appVersion":"0.3.10","bridgeVersion":1,"capabilities":["app-update","app-return"],)"
    R"("platform":"windows"})";

struct Caller {
  const char* name;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const Caller& c, std::ostream* os) { *os << c.name; }
  CommandRequest request;
  CommandAnswer expected;
};

// Uses the window label as the webview label too and always sends empty JSON arguments; the
// command defaults to native_info.
CommandRequest from(std::string window, framework::CallerOrigin origin,
                    std::string command = "native_info") {
  return CommandRequest{.window = window,
                        .webview = window,
                        .name = std::move(command),
                        .args_json = "{}",
                        .origin = std::move(origin)};
}

// The message repeats the command as it was sent, so a name with a trailing space shows that space
// inside the text.
CommandAnswer refused(const std::string& command = "native_info") {
  return CommandAnswer{false, "Command " + command + " not allowed by ACL"};
}

const CommandAnswer ADMITTED{true, NATIVE_INFO};

class CommandCallers : public pelmor::test::CommandTestApp,
                       public testing::WithParamInterface<Caller> {};

// Each case sends one request through the test app's command channel and compares the whole
// answer: success flag and text.
TEST_P(CommandCallers, AreAdmittedOrRefusedWithTheChannelsText) {
  EXPECT_EQ(call(GetParam().request), GetParam().expected);
}

// Only the "main" label is admitted, with a local page or the app's https origin on the default
// port (443 spelled out or left out) and any path, query or fragment. Another port, http, a
// look-alike host, a subdomain, blob, data or about pages and an unparsable URL are refused.
// Labels and command names are matched exactly and case-sensitively, and framework service
// commands are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandCallers,
    testing::Values(
        Caller{"WebAppInMain", from("main", RemoteOrigin{"https://app.pelmor.com/inbox"}),
               ADMITTED},
        Caller{"WebAppRoot", from("main", RemoteOrigin{"https://app.pelmor.com/"}), ADMITTED},
        Caller{"WebAppWithQueryAndFragment",
               from("main", RemoteOrigin{"https://app.pelmor.com/mail/u/0?folder=a&x=%20#msg-1"}),
               ADMITTED},
        Caller{"WebAppDefaultPortSpelledOut",
               from("main", RemoteOrigin{"https://app.pelmor.com:443/x"}), ADMITTED},
        Caller{"StartPageInMain", from("main", LocalOrigin{}), ADMITTED},
        Caller{"WebAppOverAnotherPort", from("main", RemoteOrigin{"https://app.pelmor.com:8443/"}),
               refused()},
        Caller{"WebAppOverHttp", from("main", RemoteOrigin{"http://app.pelmor.com/"}), refused()},
        Caller{"HostThatOnlyBeginsLikeTheApp",
               from("main", RemoteOrigin{"https://app.pelmor.com.example.net/"}), refused()},
        Caller{"SubdomainOfTheApp", from("main", RemoteOrigin{"https://x.app.pelmor.com/"}),
               refused()},
        Caller{"AnotherOrigin", from("main", RemoteOrigin{"https://example.com/"}), refused()},
        Caller{"AboutPage", from("main", RemoteOrigin{"about:blank"}), refused()},
        Caller{
            "BlobOfTheApp",
            from("main",
                 RemoteOrigin{"blob:https://app.pelmor.com/4b1a2c3d-0000-4000-8000-000000000000"}),
            refused()},
        Caller{"DataPage", from("main", RemoteOrigin{"data:text/html,<p>x</p>"}), refused()},
        Caller{"UnreadableUrl", from("main", RemoteOrigin{"not a url"}), refused()},
        Caller{"AboutWindowLocal", from("about", LocalOrigin{}, "notify"), refused("notify")},
        Caller{"DialogWindowLocal", from("dialog-1", LocalOrigin{}), refused()},
        Caller{"OtherWindowWithTheApp", from("second", RemoteOrigin{"https://app.pelmor.com/"}),
               refused()},
        Caller{"LabelThatOnlyBeginsWithMain", from("main2", LocalOrigin{}), refused()},
        Caller{"LabelInOtherCase", from("Main", LocalOrigin{}), refused()},
        Caller{"NameInOtherCase", from("main", LocalOrigin{}, "Native_info"),
               refused("Native_info")},
        Caller{"NameWithTrailingSpace", from("main", LocalOrigin{}, "native_info "),
               refused("native_info ")},
        Caller{"UnknownName", from("main", LocalOrigin{}, "open_file"), refused("open_file")},
        Caller{"FrameworkServiceCommand",
               from("main", RemoteOrigin{"https://app.pelmor.com/"}, "notification:show"),
               refused("notification:show")},
        Caller{"FrameworkDefaultSetName", from("main", LocalOrigin{}, "notification:default"),
               refused("notification:default")}),
    [](const testing::TestParamInfo<Caller>& info) { return std::string(info.param.name); });

TEST(CommandAccessTable, GrantsEachShellCommandToMainForLocalPagesThenTheWebApp) {
  auto table = pelmor::default_command_access_table();
  ASSERT_TRUE(table) << table.error().text;
  // The table holds the shell's own manifest, and its capability denies nothing.
  EXPECT_TRUE(table->own_manifest);
  EXPECT_TRUE(table->denied.empty());
  // The shell's own manifest beside the framework's, with an allow and a deny permission for
  // each command, named with dashes for underscores.
  std::set<std::string> manifest_keys{"__app-acl__"};
  // The expected keys are the framework's manifests plus "__app-acl__" for the shell's own
  // commands.
  for (const auto& [key, manifest] : framework::framework_permission_manifests())
    manifest_keys.insert(key);
  std::set<std::string> held_keys;
  for (const auto& [key, manifest] : table->manifests) held_keys.insert(key);
  EXPECT_EQ(held_keys, manifest_keys);
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> expected;
  // For example, "native_info" expects "allow-native-info" allowing only native_info, and
  // "deny-native-info" denying only native_info.
  for (std::string_view command : pelmor::shell_command_names()) {
    std::string dashed(command);
    std::ranges::replace(dashed, '_', '-');
    expected["allow-" + dashed] = {{std::string(command)}, {}};
    expected["deny-" + dashed] = {{}, {std::string(command)}};
  }
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> held;
  for (const auto& [name, permission] : table->manifests.at("__app-acl__").permissions)
    held[name] = {permission.allow, permission.deny};
  EXPECT_EQ(held, expected);

  // Each command has exactly two grants, local context first and then remote, each limited to the
  // window pattern "main" with no webview limit.
  std::vector<std::string> granted;
  for (const auto& [command, grants] : table->allowed) {
    granted.push_back(command);
    ASSERT_EQ(grants.size(), 2u) << command;
    EXPECT_TRUE(std::holds_alternative<framework::LocalContext>(grants[0].context)) << command;
    EXPECT_TRUE(std::holds_alternative<framework::RemoteContext>(grants[1].context)) << command;
    for (const auto& grant : grants) {
      ASSERT_EQ(grant.windows.size(), 1u);
      EXPECT_EQ(grant.windows[0].pattern(), "main");
      EXPECT_TRUE(grant.webviews.empty());
    }
  }
  // ElementsAreArray checks both the set and the order, so the table lists commands in the same
  // order as shell_command_names.
  EXPECT_THAT(granted, testing::ElementsAreArray(pelmor::shell_command_names()));
}

TEST(DefaultCapability, IsCarriedByteForByteWithItsLineEnds) {
  // Read in binary mode so that no line-end translation hides a difference from the embedded copy.
  std::ifstream file(PELMOR_DEFAULT_CAPABILITY_FILE, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(pelmor::DEFAULT_CAPABILITY, bytes);
  // A checkout that turns the line ends into LF changes the file as well: every line ends in
  // CR LF, and no CR stands alone.
  const std::string_view text = pelmor::DEFAULT_CAPABILITY;
  EXPECT_TRUE(text.starts_with("{\r\n  \"$schema\""));
  EXPECT_TRUE(text.ends_with("]\r\n}\r\n"));
  // Equal counts, together with the check below that each LF follows a CR, mean every CR is also
  // paired with an LF.
  EXPECT_EQ(std::ranges::count(text, '\n'), std::ranges::count(text, '\r'));
  // text[at - 1] stays in range because the text was just checked to start with "{\r\n", so the
  // first LF is at index 2.
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    ASSERT_EQ(text[at - 1], '\r') << "a bare LF at byte " << at;
  auto capability = framework::parse_capability(pelmor::DEFAULT_CAPABILITY);
  ASSERT_TRUE(capability) << capability.error().text;
  // The capability's only remote URL pattern is the app origin pattern.
  EXPECT_THAT(capability->remote_urls, testing::ElementsAre(pelmor::APP_ORIGIN_PATTERN));
}

struct Malformed {
  const char* name;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }
  const char* capability;
  const char* error;
};

class MalformedCapability : public testing::TestWithParam<Malformed> {};

// Building must fail, and the error must contain the case's text; an empty table would count as a
// failure of this test.
TEST_P(MalformedCapability, IsAnErrorNotAnEmptyGrant) {
  auto table = pelmor::build_command_access_table(GetParam().capability);
  ASSERT_FALSE(table);
  EXPECT_THAT(table.error().text, testing::HasSubstr(GetParam().error));
}

// The cases are an unclosed bracket in a window glob, a ":id" path segment, a URL pattern without
// a scheme, an unknown permission name, and JSON cut off mid-object.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedCapability,
    testing::Values(
        Malformed{"WindowPattern",
                  R"({"identifier":"x","windows":["ma[in"],"permissions":["allow-notify"]})",
                  "invalid glob pattern \"ma[in\""},
        Malformed{"UrlPattern",
                  R"({"identifier":"x","remote":{"urls":["https://app.pelmor.com/:id"]},)"
                  R"("windows":["main"],"permissions":["allow-notify"]})",
                  "invalid URL pattern \"https://app.pelmor.com/:id\""},
        Malformed{"UrlPatternWithoutScheme",
                  R"({"identifier":"x","remote":{"urls":["app.pelmor.com/*"]},)"
                  R"("windows":["main"],"permissions":["allow-notify"]})",
                  "invalid URL pattern \"app.pelmor.com/*\""},
        Malformed{"UnknownPermission",
                  R"({"identifier":"x","windows":["main"],"permissions":["allow-open-file"]})",
                  "unknown permission \"allow-open-file\""},
        Malformed{"NotJson", "{\"identifier\":", "not valid JSON"}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

}  // namespace
