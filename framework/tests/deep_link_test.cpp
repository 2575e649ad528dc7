/*
 * Tests of the deep-link plugin, from argument parsing to events. link_in_args yields a link only
 * when exactly one argument follows the program name and that argument is a URL whose scheme is
 * configured. At startup the service records that link as its startup links. forward_launch_args
 * handles a later launch: it emits the link as a JSON array on DEEP_LINK_EVENT and updates
 * current_link. Starting the app fails when the plugin settings have no valid schemes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <framework/app.hpp>
#include <framework/services/deep_link.hpp>
#include <headless/headless.hpp>

namespace framework {
namespace {

// Nests the schemes as plugins."deep-link".desktop.schemes, which is the settings path this plugin
// reads from the app config.
AppContext deep_link_context(nlohmann::json schemes) {
  AppContext context;
  context.config.identifier = "org.example.links";
  context.config.plugins = {{"deep-link", {{"desktop", {{"schemes", std::move(schemes)}}}}}};
  return context;
}

// Uses EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros only work in functions
// returning void. On failure it returns nullptr, so each caller must check the driver with
// ASSERT_TRUE itself.
std::unique_ptr<headless::Driver> start(std::vector<std::string> args,
                                        nlohmann::json schemes = {"mailto", "Sample"}) {
  AppBuilder builder;
  builder.add_plugin(deep_link_plugin(std::move(args)));
  auto driver = headless::start_app(std::move(builder), deep_link_context(std::move(schemes)),
                                    std::make_shared<VirtualRuntime>());
  EXPECT_TRUE(driver) << driver.error().text;
  return driver ? std::move(*driver) : nullptr;
}

TEST(DeepLinkService, TakesOneArgumentOfAConfiguredScheme) {
  const std::vector<std::string> schemes = {"mailto", "sample"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"prog", "mailto:a@example.com"}, "mailto:a@example.com"},
      {{"prog", "SAMPLE://settings/x"}, "sample://settings/x"},  // schemes compare in lower case
      {{"prog"}, std::nullopt},
      {{"prog", "mailto:a@example.com", "mailto:b@example.com"}, std::nullopt},
      {{"prog", "--flag", "mailto:a@example.com"}, std::nullopt},
      {{"prog", "https://example.com/"}, std::nullopt},
      {{"prog", "not a url"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto link = DeepLinkService::link_in_args(c.args, schemes);
    EXPECT_EQ(link ? std::optional(link->href()) : std::nullopt, c.link)
        << testing::PrintToString(c.args);
  }
}

TEST(DeepLinkService, StartupLinksAreTheLinkOfTheCommandLine) {
  auto driver = start({"prog", "mailto:a@example.com"});
  ASSERT_TRUE(driver);
  auto links = app_state<DeepLinkService>(driver->app()).startup_links();
  // The outer check is the call's success and the inner one is whether a link was found; size 1
  // means the single command-line link.
  ASSERT_TRUE(links && *links);
  ASSERT_EQ((*links)->size(), 1u);
  EXPECT_EQ((*links)->front().href(), "mailto:a@example.com");

  auto none = start({"prog", "mailto:a@example.com", "extra"});
  ASSERT_TRUE(none);
  auto no_links = app_state<DeepLinkService>(none->app()).startup_links();
  ASSERT_TRUE(no_links);
  // An extra argument is not an error: the call still succeeds and simply reports no startup link.
  EXPECT_FALSE(*no_links);
}

TEST(DeepLinkService, ForwardedLaunchEmitsTheLinkAsAJsonArray) {
  auto driver = start({"prog"});
  ASSERT_TRUE(driver);
  std::vector<std::string> payloads;
  listen_app_event(driver->app(), std::string(DEEP_LINK_EVENT),
                   [&](const std::string& payload) { payloads.push_back(payload); });
  auto& service = app_state<DeepLinkService>(driver->app());

  // Two arguments after the program name are refused outright, so nothing is emitted for this
  // call.
  EXPECT_FALSE(service.forward_launch_args({"prog", "a", "b"}));
  // The configured scheme is "Sample", yet this lower-case link is accepted. The quote inside it
  // comes back percent-encoded as %22.
  EXPECT_TRUE(service.forward_launch_args({"prog", "sample://x/\"y"}));
  // The event is delivered only once the loop runs, so payloads stays empty until this call.
  driver->run_until_idle();
  EXPECT_EQ(payloads, std::vector<std::string>{R"(["sample://x/%22y"])"});
  ASSERT_TRUE(service.current_link());
  EXPECT_EQ(service.current_link()->href(), "sample://x/%22y");
}

TEST(DeepLinkService, RefusesSettingsWithoutSchemes) {
  // A bare string, an array holding a number and a null are each refused, and the error names the
  // "deep-link" settings.
  for (auto schemes : {nlohmann::json("mailto"), nlohmann::json::array({1}), nlohmann::json()}) {
    AppBuilder builder;
    builder.add_plugin(deep_link_plugin({"prog"}));
    auto driver = headless::start_app(std::move(builder), deep_link_context(schemes),
                                      std::make_shared<VirtualRuntime>());
    ASSERT_FALSE(driver) << schemes.dump();
    EXPECT_NE(driver.error().text.find("settings \"deep-link\""), std::string::npos)
        << driver.error().text;
  }
}

}  // namespace
}  // namespace framework
