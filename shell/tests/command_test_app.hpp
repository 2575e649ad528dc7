#pragma once

// The shell's command handler with the context start-up builds (its access table included) on the
// headless backend, for tests that play the pages calling commands.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <framework/services/notification.hpp>
#include <headless/headless.hpp>

#include "bridge/commands.hpp"
#include "config/context.hpp"
#include "config/local_pages.hpp"

namespace pelmor::test {

class CommandTestApp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = compiled_settings();
    settings.identifier = "org.example.shell-test";
    auto context = build_app_context(local_page_store(), settings);
    ASSERT_TRUE(context) << context.error().text;
    framework::AppBuilder builder;
    builder.add_plugin(framework::notification_plugin());
    builder.set_command_handler(handle_invoke);
    builder.register_app_state(std::make_shared<PackageIdentity>(context->package));
    auto started =
        framework::headless::start_app(std::move(builder), std::move(context->app), runtime);
    ASSERT_TRUE(started) << started.error().text;
    driver = std::move(*started);
  }

  const framework::AppRef& app() const { return driver->app(); }

  // The page's answer, which every call gets once the loop is idle.
  framework::headless::CommandAnswer call(framework::headless::CommandRequest request) {
    auto slot = driver->call_command(std::move(request));
    EXPECT_EQ(slot.times_answered(), 1) << "answered more or less than once";
    return slot.get().value_or(framework::headless::CommandAnswer{false, "<no answer>"});
  }

  std::shared_ptr<framework::VirtualRuntime> runtime =
      std::make_shared<framework::VirtualRuntime>();
  std::unique_ptr<framework::headless::Driver> driver;
};

}  // namespace pelmor::test
