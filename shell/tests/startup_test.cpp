/*
 * Tests the shell's start-up through the `ShellApp` fixture. It covers routing a link given as a
 * launch argument, a launch handed over before the setup hook, and links that arrive later through
 * the deep-link event. It also checks that closing the main window ends the program, and the
 * compiled version, updater settings, application context and window icon. Further tests check how
 * a malformed version fails, both as an error and as a process exit with code 101 on the context
 * thread, and the size of that thread's stack.
 */
#include <pthread.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <framework/services/update.hpp>
#include <support/base64.hpp>
#include <support/minisign.hpp>

#include "config/context_thread.hpp"
#include "config/window_icon.hpp"
#include "shell_app.hpp"

namespace pelmor::test {
namespace {

using Startup = ShellApp;

// The program takes a link from its start-up arguments only when exactly one follows the program
// path and it is a URL of a configured scheme; the link's path waits until the web app has loaded.
TEST_F(Startup, RoutesTheLinkOfItsStartUpArgumentsOnceTheWebAppHasLoaded) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"mail link",
       {"pelmor", "mailto:a@example.com"},
       "/compose/?mailto=mailto%3Aa%40example%2Ecom"},
      {"domain link",
       {"pelmor", "pelmor://settings/domains/example.com"},
       "/settings/domains/example.com"},
      {"two links", {"pelmor", "mailto:a@example.com", "mailto:b@example.com"}, std::nullopt},
      {"no argument", {"pelmor"}, std::nullopt},
      {"web address", {"pelmor", "https://example.com/"}, std::nullopt},
      {"option", {"pelmor", "--flag"}, std::nullopt},
  };
  for (const auto& [name, args, path] : cases) {
    SCOPED_TRACE(name);
    // `start` goes through `launch`, which resets the previous driver first, so each case runs in
    // a fresh instance.
    ASSERT_TRUE(start(args));
    EXPECT_EQ(pending_route(), path);
    // The count is 1 only when a link was routed.
    EXPECT_EQ(main_window().focused, path ? 1 : 0);  // a routed link brings the window forward
    load_web_app();
    // Loading the page runs the route script once and clears the pending route.
    EXPECT_EQ(scripts_run(), path ? std::vector<std::string>{route_script(*path, app_origin())}
                                  : std::vector<std::string>{});
    EXPECT_EQ(pending_route(), std::nullopt);
  }
}

// A later launch as the single-instance listener hands it over: from its own thread, to the main
// thread, here before the setup hook has run.
class EarlyLaunch final : public framework::Plugin {
 public:
  explicit EarlyLaunch(std::string link) : link_(std::move(link)) {}
  std::string_view name() const override { return "early-launch"; }
  // A spawned thread stands in for the single-instance listener and posts the launch to the main
  // thread.
  framework::Result<void> setup(const framework::AppRef& app) override {
    framework::Result<void> posted;
    std::thread listener([&] {
      // The posted work copies `app` and the link, so it does not depend on this plugin's state
      // when it runs.
      posted = framework::post_to_main_thread(app, [app, link = link_] {
        on_second_instance(app, {"pelmor", link}, "/");
      });
    });
    // Joined before returning, so `posted`, captured by reference, is set and still alive when it
    // is returned.
    listener.join();
    return posted;
  }

 private:
  std::string link_;
};

TEST_F(Startup, ALaunchThatArrivesBeforeSetupIsRoutedAfterIt) {
  // The later launch's link replaces the one the program was started with.
  ASSERT_TRUE(start({"pelmor", "mailto:first@example.com"}, true,
                    std::make_unique<EarlyLaunch>("mailto:second@example.com")));
  // The handed-over link has replaced the start-up link as the pending route.
  EXPECT_EQ(pending_route(), "/compose/?mailto=mailto%3Asecond%40example%2Ecom");
  EXPECT_EQ(main_window().focused, 3);  // the start-up link, the handed-over one, the launch
  load_web_app();
  EXPECT_EQ(scripts_run(), std::vector<std::string>{route_script(
                               "/compose/?mailto=mailto%3Asecond%40example%2Ecom", app_origin())});
}

TEST_F(Startup, LaterDeepLinksArriveThroughTheAppEvent) {
  ASSERT_TRUE(start());
  load_web_app();
  framework::emit_app_event(app(), "deep-link://new-url",
                            R"(["pelmor://settings/domains/example.com"])");
  // Runs queued work so that the event's handler has routed the link before the check.
  driver->run_until_idle();
  EXPECT_EQ(scripts_run(),
            std::vector<std::string>{route_script("/settings/domains/example.com", app_origin())});
}

TEST_F(Startup, ClosingTheMainWindowEndsTheProgramWithZero) {
  ASSERT_TRUE(start());
  framework::PageWindowSpec other;
  other.label = "about";
  other.url = framework::PageUrl::local("about.html");
  ASSERT_TRUE(framework::open_web_window(app(), other));
  // Closing another window leaves the program running.
  driver->request_close("about");
  EXPECT_EQ(driver->exit_code(), std::nullopt);
  // Labels are compared exactly, so "Main" does not match "main".
  driver->request_close("Main");
  EXPECT_EQ(driver->exit_code(), std::nullopt);
  driver->request_close("main");
  // Only closing "main" ends the program, and it ends with code 0.
  EXPECT_EQ(driver->exit_code(), 0);
}

TEST_F(Startup, PackageVersionIsTheConfiguredOne) {
  ASSERT_TRUE(start());
  EXPECT_EQ(app_version(app()), "0.3.10");
}

TEST_F(Startup, TheUpdateServiceTakesTheCompiledSettings) {
  ASSERT_TRUE(start({"pelmor", "--flag"}));
  auto service = framework::find_app_state<framework::UpdateService>(app());
  ASSERT_TRUE(service);
  // The user agent carries the compiled version.
  EXPECT_EQ(service->user_agent(), "Pelmor-updater/0.3.10");
  // Building a checker with a 30-second timeout must succeed with the compiled updater settings.
  auto checker = service->new_update_checker(std::chrono::seconds(30));
  EXPECT_TRUE(checker) << checker.error().text;
}

TEST(AppContext, CarriesTheConfigurationAndTheIcon) {
  // Built from the compiled settings without the test identifier that `launch` sets, so the
  // configured identifier shows here.
  auto context = app_context(local_page_store());
  ASSERT_TRUE(context) << context.error().text;
  const auto& config = context->app.config;
  EXPECT_EQ(config.product_name, "Pelmor");
  EXPECT_EQ(config.version, "0.3.10");
  EXPECT_EQ(config.identifier, "com.pelmor.mail");
  EXPECT_EQ(config.plugins["deep-link"]["desktop"]["schemes"],
            nlohmann::json::array({"mailto", "pelmor"}));
  const auto& updater = config.plugins["updater"];
  EXPECT_EQ(updater["endpoints"],
            nlohmann::json::array({"https://updates.pelmor.com/desktop/latest.json"}));
  // The key is a public key file of the signing tool, in base64.
  const auto key_file = support::base64_decode(updater["pubkey"].get<std::string>());
  ASSERT_TRUE(key_file) << key_file.error();
  EXPECT_TRUE(support::parse_minisign_public_key(std::string(key_file->begin(), key_file->end())));
  EXPECT_EQ(updater["requireSignedVersion"], true);
  EXPECT_EQ(updater["windows"]["installMode"], "passive");
  EXPECT_EQ(context->package.version, (support::Version{0, 3, 10, {}, {}}));
  EXPECT_EQ(context->package.package_name, "pelmor-shell");
  ASSERT_TRUE(context->app.window_icon);
  EXPECT_EQ(context->app.window_icon->width, 32u);
  EXPECT_EQ(context->app.window_icon->height, 32u);
  EXPECT_EQ(context->app.window_icon->rgba.size(), 32u * 32u * 4u);
  // Rounded corners: the corner is clear, the middle of the canvas opaque.
  const auto& rgba = context->app.window_icon->rgba;
  // Index 3 is the alpha byte of pixel (0, 0), the top-left corner.
  EXPECT_EQ(rgba[3], 0);
  // Pixel (16, 16) sits at byte (16 * 32 + 16) * 4 = 2112, so its alpha is byte 2115.
  EXPECT_EQ(rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(WindowIcon, BytesThatAreNoPictureGiveNoIcon) {
  // The third input is the real icon with bytes 1–3, the "PNG" of the PNG signature, replaced by
  // "GIF".
  for (const std::string& bytes : {std::string(), std::string("not a picture"),
                                   std::string(window_icon_png()).replace(1, 3, "GIF")}) {
    EXPECT_FALSE(decode_png_icon(bytes)) << bytes.size();
  }
}

TEST(AppContext, AMalformedVersionFailsTheBuild) {
  // Each version is rejected: too few parts, too many, a leading letter, and empty.
  for (const std::string version : {"0.3", "0.3.10.1", "v0.3.10", ""}) {
    auto settings = compiled_settings();
    settings.version = version;
    auto context = build_app_context(local_page_store(), settings);
    ASSERT_FALSE(context) << version;
    EXPECT_TRUE(context.error().text.starts_with("called `Result::unwrap()` on an `Err` value: "))
        << context.error().text;
  }
}

TEST(ContextThreadDeathTest, AMalformedVersionEndsStartUpWith101BeforeAnyWindow) {
  auto settings = compiled_settings();
  settings.version = "0.3";
  // The block runs in a child process. The context thread ends it with code 101 before "window
  // opened" can be written, and the expected standard error holds the invalid-version text, then
  // any lines, then "failed during its creation".
  EXPECT_EXIT(
      {
        // Start-up as `run` does it: only a built context reaches the application.
        auto builder = assemble_app(std::vector<std::string>{"pelmor"});
        auto context = build_context_on_thread(local_page_store(), settings);
        std::fprintf(stderr, "window opened\n");
      },
      testing::ExitedWithCode(101), "invalid version \"0.3\"(.|\n)*failed during its creation");
}

TEST(ContextThread, HasAnEightMebibyteStack) {
  std::size_t stack_size = 0;
  // The lambda runs on the context thread, so the stack size read here is that thread's; a failed
  // ASSERT inside it returns only from the lambda.
  run_on_context_thread([&] {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attributes, &stack_size), 0);
    pthread_attr_destroy(&attributes);
  });
  // The stack must be at least 8 MiB and below 9 MiB.
  EXPECT_GE(stack_size, 8u * 1024 * 1024);
  EXPECT_LT(stack_size, 9u * 1024 * 1024);
}

}  // namespace
}  // namespace pelmor::test
