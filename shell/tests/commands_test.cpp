/*
 * Drives the shell's command handler, handle_invoke, on the headless backend that CommandTestApp
 * starts. Parameterized cases send one command as if from the remote app page and compare the ok
 * flag and the JSON text of the answer. Other tests call handle_invoke directly to check that
 * names must match exactly and that task commands answer on the runtime's worker. The last group
 * opens windows and checks the script emit_to_page runs, which reaches only the window labelled
 * main.
 */
#include "bridge/commands.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "command_test_app.hpp"

namespace {

using framework::LocalOrigin;
using framework::RemoteOrigin;
using framework::headless::CommandAnswer;
using framework::headless::CommandRequest;

struct Small {
  const char* name;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const Small& c, std::ostream* os) { *os << c.name; }
  const char* command;
  const char* args_json;
  CommandAnswer expected;
};

// Mixes the fixture with a parameter, so SetUp starts a fresh app for each Small case.
class SmallCommands : public pelmor::test::CommandTestApp,
                      public testing::WithParamInterface<Small> {};

TEST_P(SmallCommands, AnswerThePage) {
  const Small& c = GetParam();
  EXPECT_EQ(call({.window = "main",
                  .webview = "main",
                  .name = c.command,
                  .args_json = c.args_json,
                  .origin = RemoteOrigin{"https://app.pelmor.com/inbox"}}),
            c.expected);
}

// Successful answers are compact JSON with keys in sorted order, so arguments sent to native_info
// change nothing in its answer. A failed command answers false with plain error text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmallCommands,
    testing::Values(
        Small{"NativeInfo",
              "native_info",
              "{}",
              {true, R"({"appVersion":"0.3.10","bridgeVersion":1,)"
                     R"("capabilities":["app-update","app-return"],"platform":"windows"})"}},
        Small{"NativeInfoIgnoresArguments",
              "native_info",
              R"({"platform":"linux"})",
              {true, R"({"appVersion":"0.3.10","bridgeVersion":1,)"
                     R"("capabilities":["app-update","app-return"],"platform":"windows"})"}},
        Small{"PushToken", "push_token", "{}", {true, "null"}},
        Small{"UpdateStateBeforeAnyUpdater",
              "update_state",
              "{}",
              {true, R"({"state":"none","version":null})"}},
        Small{"NotificationPermission", "notification_permission", "{}", {true, "\"granted\""}},
        Small{"RequestNotificationPermission",
              "request_notification_permission",
              "null",
              {true, "\"granted\""}},
        Small{"NotificationMaxActions", "notification_max_actions", "{}", {true, "0"}},
        Small{"PushRegister",
              "push_register",
              "{}",
              {false, "push is not available on this platform"}},
        Small{"PushUnregister", "push_unregister", R"({"token":"t"})", {true, "null"}},
        // Argument failures answer before the incoming folder is looked up or touched.
        Small{"IncomingReadNegativeOffset",
              "incoming_read",
              R"({"entryId":"e","id":"f","offset":-1,"length":1})",
              {false,
               "invalid args `offset` for command `incoming_read`: invalid value: integer `-1`, "
               "expected u64"}},
        Small{"IncomingClearWithoutEntry",
              "incoming_clear",
              R"({"entry_id":"e"})",
              {false,
               "invalid args `entryId` for command `incoming_clear`: command incoming_clear "
               "missing required key entryId"}},
        // Nothing waits to be installed (and no update state exists yet): only null.
        Small{"RestartWithNothingToInstall", "update_restart", "{}", {true, "null"}}),
    [](const testing::TestParamInfo<Small>& info) { return std::string(info.param.name); });

class Dispatch : public pelmor::test::CommandTestApp {};

// Each name differs from native_info by case, spacing, a hyphen, a trailing NUL, or by being
// empty. handle_invoke must return false and leave the reply unanswered, so the caller can answer
// it instead.
TEST_F(Dispatch, NamesMatchExactlyOrTheCallIsLeftToTheChannel) {
  using namespace std::string_literals;
  for (const std::string& name :
       {"Native_info"s, "native_info "s, " native_info"s, "native-info"s, ""s, "native_info\0"s}) {
    // The channel keeps its own copy of the reply to answer "not found" with.
    framework::CommandReply reply([](bool, std::string) {});
    framework::CommandCall call{
        name, nlohmann::json::object(), "main", "main", LocalOrigin{}, app(), reply};
    EXPECT_FALSE(pelmor::handle_invoke(std::move(call))) << '"' << name << '"';
    EXPECT_FALSE(reply.answered()) << '"' << name << '"';
  }
}

TEST_F(Dispatch, TaskCommandsAnswerFromTheRuntimeNotInline) {
  // The runtime's worker may answer before the handler returns, so the test asks which thread
  // answered rather than when.
  std::mutex lock;
  std::optional<std::string> answer;
  std::thread::id answered_on;
  framework::CommandCall call{"notification_max_actions",
                              nlohmann::json::object(),
                              "main",
                              "main",
                              LocalOrigin{},
                              app(),
                              framework::CommandReply([&](bool, std::string text) {
                                std::lock_guard hold(lock);
                                answer = std::move(text);
                                answered_on = std::this_thread::get_id();
                              })};
  // True means the handler took the call; the answer only comes after run_until_idle lets the
  // runtime's tasks run.
  ASSERT_TRUE(pelmor::handle_invoke(std::move(call)));
  driver->run_until_idle();
  std::lock_guard hold(lock);
  EXPECT_EQ(answer, "0");
  // The answer alone cannot show where it was made, so the check compares thread ids: a worker's
  // id differs from the test thread's.
  EXPECT_NE(answered_on, std::this_thread::get_id()) << "answered inline";
}

class EmitToPage : public pelmor::test::CommandTestApp {
 protected:
  // Opens a page window under the given label and lets the loop settle, so the window exists
  // before any event is sent.
  void open(std::string label) {
    framework::PageWindowSpec spec;
    spec.label = std::move(label);
    auto window = framework::open_web_window(app(), std::move(spec));
    ASSERT_TRUE(window) << window.error().text;
    driver->run_until_idle();
  }
};

TEST_F(EmitToPage, CallsThePageHookWithTheQuotedNameAndCompactPayload) {
  open("main");
  open("about");
  // The name carries a quote, a backslash, a slash, U+2028, U+2029 and a line feed. The expected
  // script escapes only the quote, the backslash and the line feed, and leaves the slash and both
  // separators raw. Payload keys come out sorted, state before version, with no spaces.
  pelmor::emit_to_page(app(), "up\"d\\a/te\u2028\u2029\n",
                       nlohmann::json::parse(R"({"version":"1.0.0","state":"ready"})"));
  driver->run_until_idle();
  ASSERT_EQ(driver->window("main")->scripts_run.size(), 1u);
  EXPECT_EQ(driver->window("main")->scripts_run[0],
            "window.__pelmorNativeEmit&&window.__pelmorNativeEmit("
            "\"up\\\"d\\\\a/te\u2028\u2029\\n\",{\"state\":\"ready\",\"version\":\"1.0.0\"})");
  // Only the main window runs the hook; the about window gets nothing.
  EXPECT_TRUE(driver->window("about")->scripts_run.empty());
}

TEST_F(EmitToPage, WithoutAMainWindowTheEventIsLost) {
  open("about");
  pelmor::emit_to_page(app(), "update", nlohmann::json::parse(R"({"state":"none"})"));
  driver->run_until_idle();
  EXPECT_TRUE(driver->window("about")->scripts_run.empty());
}

TEST_F(EmitToPage, WorksFromAWorkerThread) {
  open("main");
  // The emit happens inside a spawned task, off the test thread, and the script still reaches the
  // main window once the loop has run.
  framework::spawn_task(app(), [app = app()] {
    pelmor::emit_to_page(app, "update",
                         nlohmann::json::parse(R"({"state":"none","version":null})"));
  });
  driver->run_until_idle();
  ASSERT_EQ(driver->window("main")->scripts_run.size(), 1u);
  EXPECT_EQ(driver->window("main")->scripts_run[0],
            "window.__pelmorNativeEmit&&window.__pelmorNativeEmit(\"update\","
            "{\"state\":\"none\",\"version\":null})");
}

}  // namespace
