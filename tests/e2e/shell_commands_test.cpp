// The shell's commands behind its own access table in the real engine: a local page in the main
// window calls them, no other window or frame can, and events reach the page's hook.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/commands.hpp"
#include "config/context.hpp"
#include "config/local_pages.hpp"
#include "framework/command_limits.hpp"
#include "harness.hpp"
#include "incoming/incoming.hpp"
#include "stub_web_app.hpp"

namespace e2e {
namespace {

StubWebApp* web = nullptr;
// The package identity of the context that start-up builds.
std::optional<pelmor::PackageIdentity> package;

// A page that records what its `__pelmorNativeEmit` hook receives.
constexpr const char* LISTENING_PAGE = R"(<!doctype html><title>app</title><script>
window.__events = [];
window.__pelmorNativeEmit = (name, payload) => window.__events.push([name, payload]);
</script>)";

constexpr const char* CALL_NATIVE_INFO =
    "return await window.__FRAMEWORK_INTERNALS__.invoke('native_info', {});";

class ShellCommands : public WindowTest {
 protected:
  void SetUp() override {
    // native_info reports the version of the package identity that start-up registers.
    framework::register_app_state(app(), std::make_shared<pelmor::PackageIdentity>(*package));
  }

  framework::PageWindow open(const std::string& label, framework::PageUrl url) {
    framework::PageWindowSpec spec;
    spec.label = label;
    spec.url = std::move(url);
    return WindowTest::open(std::move(spec));
  }
};

TEST_F(ShellCommands, ALocalPageInTheMainWindowCallsThem) {
  auto window = open("main", framework::PageUrl::local("start.html"));
  auto info = run_js(window, CALL_NATIVE_INFO);
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(
      info->dump(),
      R"({"appVersion":"0.3.10","bridgeVersion":1,"capabilities":["app-update","app-return"],)"
      R"("platform":"windows"})");
  // A command task answers from a worker thread.
  auto refused =
      run_js(window, "return await window.__FRAMEWORK_INTERNALS__.invoke('push_register', {});");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, json({{"error", "push is not available on this platform"}}));
}

// Listings of a large queue work on the file system for a while; a small command called after
// more of them than there are task workers still answers first.
TEST_F(ShellCommands, ASmallCommandIsNotHeldUpByListings) {
  auto incoming = pelmor::incoming_dir(app());
  ASSERT_TRUE(incoming) << incoming.error();
  const auto created = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  for (int i = 0; i < 3000; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    std::filesystem::create_directories(*incoming / id);
    std::ofstream(*incoming / id / "manifest.json")
        << R"({"id":")" << id << R"(","createdAt":)" << created << R"(,"items":[]})";
  }
  auto window = open("main", framework::PageUrl::local("start.html"));
  const unsigned listings = std::max(4u, std::thread::hardware_concurrency()) + 2;
  auto order = run_js(window, R"(
    const invoke = window.__FRAMEWORK_INTERNALS__.invoke, order = [], calls = [];
    for (let i = 0; i < )" + std::to_string(listings) +
                                  R"(; i++)
      calls.push(invoke('incoming_pending', {}).then((answer) => order.push(answer.entries.length)));
    calls.push(invoke('notification_permission', {}).then((answer) => order.push(answer)));
    await Promise.all(calls);
    return order;)");
  ASSERT_TRUE(order);
  ASSERT_EQ(order->size(), listings + 1) << order->dump();
  EXPECT_EQ((*order)[0], "granted") << order->dump();
  EXPECT_EQ((*order)[1], 3000) << order->dump();
  std::filesystem::remove_all(*incoming);
}

// The size of the largest message that reached a web view of the program.
std::size_t largest_message = 0;

gboolean note_message_size(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2) return TRUE;
  auto* message = static_cast<WebKitUserMessage*>(g_value_get_object(&values[1]));
  const char* name = message ? webkit_user_message_get_name(message) : nullptr;
  if (name) largest_message = std::max(largest_message, std::strlen(name));
  return TRUE;
}

// Arguments, names and calls over the channel's limits are refused in the page's own process, with
// the channel's text, and never reach the program; the largest piece a download takes still
// reaches its command, and a small command sent after them answers.
TEST_F(ShellCommands, ArgumentsOverTheLimitAreRefusedWhileNativeInfoAnswers) {
  auto window = open("main", framework::PageUrl::local("start.html"));
  // Looked up once a view exists: the signal is made with the first one.
  const guint signal = g_signal_lookup("user-message-received", WEBKIT_TYPE_WEB_VIEW);
  ASSERT_NE(signal, 0u);
  const gulong hook = g_signal_add_emission_hook(signal, 0, note_message_size, nullptr, nullptr);
  largest_message = 0;
  auto answers =
      run_js(window, "const limit = " + std::to_string(framework::MAX_COMMAND_ARGS_BYTES) +
                         ", nameLimit = " + std::to_string(framework::MAX_COMMAND_NAME_BYTES) +
                         R"(;
    const invoke = window.__FRAMEWORK_INTERNALS__.invoke;
    const settled = (call) => call.then((value) => ({value}), (error) => ({error}));
    // {"id":1,"base64":"…"} is 20 bytes around its text.
    const append = (base64) => settled(invoke('download_append', {id: 1, base64}));
    const calls = [
      append('A'.repeat(4194305)),
      append('A'.repeat(limit - 20)),
      append('A'.repeat(limit - 19)),
      // Fewer UTF-16 units than the limit, more UTF-8 bytes.
      append('é'.repeat((limit - 20) / 2 + 1)),
      settled(invoke('play_sound', {name: 'x'.repeat(50 * 1024 * 1024)})),
      // Names are measured as the JSON strings they travel as; escapes are what is slow to read.
      settled(invoke('x'.repeat(nameLimit - 2), {})),
      settled(invoke('x'.repeat(nameLimit - 1), {})),
      settled(invoke('\\'.repeat(2e7), {})),
    ];
    // The calling document's address travels too.
    const here = location.href;
    history.replaceState(null, '', '#' + 'x'.repeat(100 * 1024));
    calls.push(append('A'.repeat(limit - 20)));
    history.replaceState(null, '', here);
    calls.push(settled(invoke('native_info', {})));
    return await Promise.all(calls);)");
  g_signal_remove_emission_hook(signal, hook);
  ASSERT_TRUE(answers) << answers.error().text;
  const json too_large = {{"error", framework::command_args_too_large_text()}};
  const json piece_too_large = {{"error", "piece too large"}};
  const json name_too_long = {{"error", framework::command_name_too_long_text()}};
  const json call_too_large = {{"error", framework::command_call_too_large_text()}};
  const json refused_name = {{"error", "Command " +
                                           std::string(framework::MAX_COMMAND_NAME_BYTES - 2, 'x') +
                                           " not allowed by ACL"}};
  ASSERT_EQ(answers->size(), 10u);
  EXPECT_EQ((*answers)[0], piece_too_large);
  EXPECT_EQ((*answers)[1], piece_too_large) << "a text of exactly the limit";
  EXPECT_EQ((*answers)[2], too_large) << "one byte over the limit";
  EXPECT_EQ((*answers)[3], too_large) << "over the limit in UTF-8";
  EXPECT_EQ((*answers)[4], too_large);
  EXPECT_EQ((*answers)[5], refused_name) << "a name of exactly the limit";
  EXPECT_EQ((*answers)[6], name_too_long) << "a name one byte over the limit";
  // Its refusal would repeat the whole name.
  EXPECT_TRUE((*answers)[7] == name_too_long) << (*answers)[7].dump().substr(0, 200);
  EXPECT_EQ((*answers)[8], call_too_large) << "arguments at the limit from a long address";
  EXPECT_EQ((*answers)[9]["value"]["platform"], "windows") << (*answers)[9].dump();
  // A call carries its name and document address besides its arguments.
  EXPECT_LT(largest_message, framework::MAX_COMMAND_ARGS_BYTES + 1024);
}

TEST_F(ShellCommands, AFrameOfTheMainWindowHasNoWayToCall) {
  auto window = open("main", framework::PageUrl::local("framed.html"));
  ASSERT_TRUE(wait_until([&] {
    auto loaded = run_js(window,
                         "return document.querySelector('iframe').contentDocument"
                         "?.readyState === 'complete';");
    return loaded && *loaded == true;
  }));
  auto seen = run_js(window,
                     "return typeof document.querySelector('iframe').contentWindow"
                     ".__FRAMEWORK_INTERNALS__;");
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, "undefined");
}

TEST_F(ShellCommands, AnotherWindowIsRefusedByTheAccessTable) {
  for (const char* label : {"about", "dialog-1"}) {
    auto window = open(label, framework::PageUrl::local("start.html"));
    auto answer = run_js(window, CALL_NATIVE_INFO);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json({{"error", "Command native_info not allowed by ACL"}})) << label;
  }
}

TEST_F(ShellCommands, APageOfAnotherOriginInTheMainWindowIsRefused) {
  auto window =
      open("main", framework::PageUrl::external(*support::parse_url(web->origin() + "/app.html")));
  auto answer = run_js(window, CALL_NATIVE_INFO);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json({{"error", "Command native_info not allowed by ACL"}}));
}

TEST_F(ShellCommands, AnEventReachesThePagesHook) {
  auto window =
      open("main", framework::PageUrl::external(*support::parse_url(web->origin() + "/app.html")));
  pelmor::emit_to_page(app(), "up\"date\\\u2028", json({{"state", "none"}, {"version", nullptr}}));
  auto events = json::array();
  ASSERT_TRUE(wait_until([&] {
    auto seen = run_js(window, "return window.__events;");
    if (seen) events = *seen;
    return events.size() == 1;
  }));
  EXPECT_EQ(events[0], json({"up\"date\\\u2028", {{"state", "none"}, {"version", nullptr}}}));
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  using namespace e2e;
  // The incoming queue of these tests lives in a data folder of their own.
  char data_home[] = "/tmp/e2e-data-XXXXXX";
  if (!mkdtemp(data_home)) return 2;
  setenv("XDG_DATA_HOME", data_home, 1);
  StubWebApp served;
  web = &served;
  web->serve_html("/app.html", LISTENING_PAGE);
  setup().local_pages["/start.html"] = {"<!doctype html><title>start</title>", "text/html", {}};
  setup().local_pages["/framed.html"] = {
      "<!doctype html><title>framed</title><iframe src='start.html'></iframe>", "text/html", {}};
  // The access table as start-up builds it into the context.
  auto context = pelmor::app_context(pelmor::local_page_store());
  if (!context) return 2;
  setup().access = std::move(context->app.access);
  package = std::move(context->package);
  setup().commands = pelmor::handle_invoke;
  const int status = run_tests(argc, argv);
  std::filesystem::remove_all(data_home);
  return status;
}
