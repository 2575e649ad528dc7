#pragma once

// What the bridge script's end-to-end tests share: the stub web app, the window
// "main" with the script installed as the shell installs it, and a command
// handler that records every call the page makes and answers from a table the
// test can change, or holds a call until released.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "stub_web_app.hpp"

namespace e2e {

struct CommandAnswer {
  json value;
  std::optional<std::string> error;  // set: the page's promise rejects with this text
};

struct SeenCall {
  std::string name;
  json args;
};

// Serves the stub web app, grants the bridge's commands to the window "main"
// for its origin and runs the tests.
int run_bridge_tests(int argc, char** argv);

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The main window's initialization script, made as the shell makes it from
  // the same files: the loading screen's script, a line feed and the installed
  // bridge script for `origin`.
  static std::string init_script(const std::string& origin);
  // The installed bridge script alone.
  static std::string installed_bridge(const std::string& origin);

  // Serves `html` at `path` of the stub web app and opens it in a new window
  // with `script` as its initialization script (the installed bridge by
  // default), once its load has finished.
  framework::PageWindow open_app(const std::string& path, const std::string& html,
                                 std::optional<std::string> script = std::nullopt);
  framework::PageWindow open_url(framework::PageUrl url, const std::string& script,
                                 bool wait_for_load = true);

  // The window "main" of a table of cases: one for all the cases of a test suite, with the
  // installed bridge, closed after the suite's last case. `fresh_page` serves `html` at `path`
  // and loads it anew for the case; `table_page` loads it for the suite's first case only, for
  // cases that leave the page as they found it.
  framework::PageWindow fresh_page(const std::string& path, const std::string& html);
  framework::PageWindow table_page(const std::string& path, const std::string& html);
  // Loads `url` anew in the table's window.
  framework::PageWindow fresh_url(const framework::PageUrl& url);
  static void TearDownTestSuite();

  // Runs `body` as an async function in the window's top document; a failure
  // fails the test.
  json js(const framework::PageWindow& window, const std::string& body);
  // Answers the held calls of `name` with its entry of `answers`.
  void release(const std::string& name);
  // The calls of `name`, in the order the page made them.
  std::vector<json> calls_of(const std::string& name) const;
  // The calls of `name` once at least `count` have arrived (or 5 s have passed) and a little
  // longer, so that an extra call is seen too.
  std::vector<json> settled_calls_of(const std::string& name, std::size_t count);

  std::map<std::string, CommandAnswer> answers;
  std::set<std::string> held;
  std::vector<SeenCall> calls;
  static inline StubWebApp* web = nullptr;
  friend int run_bridge_tests(int argc, char** argv);

 private:
  void answer(framework::CommandCall& call);

  std::vector<framework::CommandCall> pending_;
  struct Opened {
    framework::PageWindow window;
    std::unique_ptr<Observed> observed;
  };
  std::vector<Opened> opened_;
  int next_label_ = 0;
  static inline std::optional<Opened> table_;
};

}  // namespace e2e
