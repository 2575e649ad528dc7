#pragma once

// Starting an application on the headless backend for a test.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <headless/headless.hpp>

namespace framework::test {

// A context that grants no command.
inline AppContext test_context() {
  AppContext context;
  context.config.product_name = "Sample";
  context.config.identifier = "org.example.sample";
  return context;
}

// Grants `command` to the pages of the windows matching `window`, local pages or those matching
// `remote` (a URL pattern).
inline void grant(AppContext& context, const std::string& command,
                  const std::string& window = "main",
                  const std::optional<std::string>& remote = std::nullopt) {
  CommandGrant grant{std::nullopt, {*support::compile_glob(window)}, {}, LocalContext{}};
  if (remote) grant.context = RemoteContext{*support::compile_url_pattern(*remote)};
  context.access.allowed[command].push_back(std::move(grant));
}

inline PageWindowSpec window_spec(std::string label) {
  PageWindowSpec spec;
  spec.label = std::move(label);
  return spec;
}

class TestApp : public ::testing::Test {
 protected:
  // Builds the app and runs its setup hook; use as ASSERT_TRUE(start(...)).
  bool start(AppBuilder builder = {}, AppContext context = test_context(),
             headless::HeadlessOptions options = {}) {
    auto started =
        headless::start_app(std::move(builder), std::move(context), runtime, std::move(options));
    if (!started) {
      ADD_FAILURE() << started.error().text;
      return false;
    }
    driver = std::move(*started);
    return true;
  }
  const AppRef& app() const { return driver->app(); }

  // Opens a window from the main thread, as a handler would.
  PageWindow open(PageWindowSpec spec) {
    auto label = spec.label;
    auto window = open_web_window(app(), std::move(spec));
    if (!window) ADD_FAILURE() << window.error().text;
    return window.value_or(PageWindow(app(), label));
  }

  std::shared_ptr<VirtualRuntime> runtime = std::make_shared<VirtualRuntime>();
  std::unique_ptr<headless::Driver> driver;
};

}  // namespace framework::test
