#pragma once

// The shell assembled as `run` does, on the headless backend, with launch arguments of the test's
// choosing and a private runtime folder for its single-instance socket.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <framework/app.hpp>
#include <headless/headless.hpp>

#include "compose/compose.hpp"
#include "config/context.hpp"
#include "config/local_pages.hpp"
#include "config/origin.hpp"
#include "lib/lib.hpp"

namespace pelmor::test {

class ShellApp : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shell-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_folder = pattern;
    setenv("XDG_RUNTIME_DIR", pattern, 1);
  }
  void TearDown() override {
    driver.reset();
    std::filesystem::remove_all(runtime_folder);
  }

  // Use as ASSERT_TRUE(start(...)). Without `setup` the setup hook does nothing, so a test can
  // arrange the window system first and call the steps itself.
  // `early` is added as the last service, so it runs after the others were set up and before
  // the setup hook.
  bool start(std::vector<std::string> args = {"pelmor"}, bool setup = true,
             std::unique_ptr<framework::Plugin> early = nullptr) {
    auto started = launch(std::move(args), setup, {}, std::move(early));
    if (!started) {
      ADD_FAILURE() << started.error().text;
      return false;
    }
    driver = std::move(*started);
    return true;
  }

  // Start-up as `start` does it, answering its error instead of failing the test.
  framework::Result<std::unique_ptr<framework::headless::Driver>> launch(
      std::vector<std::string> args, bool setup = true,
      framework::headless::HeadlessOptions options = {},
      std::unique_ptr<framework::Plugin> early = nullptr) {
    // The previous instance goes first, or the new one would hand its launch over to it.
    driver.reset();
    auto builder = assemble_app(std::move(args));
    if (early) builder.add_plugin(std::move(early));
    if (!setup)
      builder.set_setup_hook(
          [](const framework::AppRef&) -> framework::Result<void> { return {}; });
    auto settings = compiled_settings();
    settings.identifier = "org.example.shell-test";
    if (adjust_settings) adjust_settings(settings);
    auto context = build_app_context(local_page_store(), settings);
    if (!context) return std::unexpected(context.error());
    builder.register_app_state(std::make_shared<PackageIdentity>(context->package));
    return framework::headless::start_app(std::move(builder), std::move(context->app),
                                          std::make_shared<framework::VirtualRuntime>(),
                                          std::move(options));
  }

  const framework::AppRef& app() const { return driver->app(); }
  Compose& compose() { return framework::app_state<Compose>(app()); }
  std::optional<std::string> pending_route() {
    std::lock_guard lock(compose().mutex);
    return compose().pending_route;
  }
  const framework::headless::WindowRecord& main_window() { return *driver->window("main"); }
  const std::vector<std::string>& scripts_run() { return main_window().scripts_run; }
  // The web app's page has loaded in the main window.
  void load_web_app(std::string_view path = "/") {
    ASSERT_TRUE(driver->load_url("main", std::string(app_origin()) + std::string(path)));
  }

  std::string runtime_folder;
  // Changes the compiled-in settings before each start.
  std::function<void(ShellSettings&)> adjust_settings;
  std::unique_ptr<framework::headless::Driver> driver;
};

}  // namespace pelmor::test
