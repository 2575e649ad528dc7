// The command channel in the real engine: where the page internals exist, the order of the page
// scripts, a granted call, and the calls the program refuses before any command sees them.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "framework/command_limits.hpp"
#include "framework/tasks.hpp"
#include "gtk/channel_protocol.hpp"
#include "harness.hpp"
#include "stub_web_app.hpp"

namespace e2e {
namespace {

// Which threads hand answers to the engine: the program's calls of the engine's reply function
// land here first (this program's definition comes before the engine library's).
std::thread::id main_thread;
std::atomic<int> replies_off_main_thread{0};
// A call the test hands the view itself, as a web process of its own making would, and the
// answer the program gave it (which goes no further).
WebKitUserMessage* own_call = nullptr;
std::optional<std::string> own_call_answer;
// Set by the test whose answer comes once the event loop has ended, and by the job that gives it.
bool late_answer_asked = false;
std::atomic<bool> answered_after_loop{false};

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* RECORD = "(window.__order = window.__order || []).push";

// Frames tell the top document what they see, since another origin's frame cannot be read.
const std::string FRAME_PAGE = std::string("<!doctype html><script>") + RECORD +
                               "('page'); parent.postMessage({order: window.__order, "
                               "invoke: typeof window.__FRAMEWORK_INTERNALS__}, '*');</script>";

std::string app_page(const std::string& other_origin) {
  return std::string("<!doctype html><script>") + RECORD +
         "('page'); window.__frames = [];"
         "addEventListener('message', (e) => window.__frames.push({origin: e.origin, ...e.data}));"
         "</script><iframe src='/frame.html'></iframe><iframe src='" +
         other_origin + "/frame.html'></iframe>";
}

struct Call {
  std::string window;
  std::optional<std::string> remote_origin_url;  // none for a local page
  json args;
};

// The stub web app, and the same pages on another port.
StubWebApp* web = nullptr;
StubWebApp* other_port = nullptr;

class CommandChannel : public WindowTest {
 protected:
  void SetUp() override {
    setup().commands = [this](framework::CommandCall call) {
      if (call.name != "echo") return false;
      Call seen{call.window, std::nullopt, call.args};
      if (auto* remote = std::get_if<framework::RemoteOrigin>(&call.origin)) {
        seen.remote_origin_url = remote->url;
      }
      calls.push_back(seen);
      framework::reply_ok(call, call.args);
      return true;
    };
  }
  framework::PageWindow open(const std::string& label, framework::PageUrl url) {
    framework::PageWindowSpec spec;
    spec.label = label;
    spec.url = std::move(url);
    spec.init_script = std::string(RECORD) + "('init');";
    return WindowTest::open(std::move(spec));
  }
  static framework::PageUrl remote(const std::string& origin, const std::string& path) {
    return framework::PageUrl::external(*support::parse_url(origin + path));
  }

  std::vector<Call> calls;
};

TEST_F(CommandChannel, PageScriptsRunInOrderAndTheWindowsOwnOnlyInTheTopFrame) {
  auto window = open("main", remote(web->origin(), "/app.html"));
  ASSERT_TRUE(wait_until([&] {
    auto frames = run_js(window, "return window.__frames.length;");
    return frames && *frames == 2;
  }));
  auto seen = run_js(window, "return {top: window.__order, frames: window.__frames};");
  ASSERT_TRUE(seen);
  // The internals exist before the service's script; the init script runs after it.
  EXPECT_EQ((*seen)["top"], json({"service:object", "init", "page"}));
  for (const auto& frame : (*seen)["frames"]) {
    SCOPED_TRACE(frame.dump());
    EXPECT_EQ(frame["order"], json({"service:undefined", "page"}));
    EXPECT_EQ(frame["invoke"], "undefined");
  }
  std::set<std::string> origins;
  for (const auto& frame : (*seen)["frames"]) origins.insert(frame["origin"]);
  EXPECT_EQ(origins, (std::set<std::string>{web->origin(), web->origin("localhost")}));
}

TEST_F(CommandChannel, PageInternalsCannotBeReplacedOrChanged) {
  auto window = open("main", remote(web->origin(), "/app.html"));
  auto seen = run_js(window, R"(
    const before = window.__FRAMEWORK_INTERNALS__;
    try { window.__FRAMEWORK_INTERNALS__ = {}; } catch (e) {}
    try { delete window.__FRAMEWORK_INTERNALS__; } catch (e) {}
    try { before.invoke = () => 'stolen'; } catch (e) {}
    return {same: window.__FRAMEWORK_INTERNALS__ === before,
            frozen: Object.isFrozen(before) && Object.isFrozen(before.invoke),
            answer: await window.__FRAMEWORK_INTERNALS__.invoke('echo', {n: 1})};)");
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, json({{"same", true}, {"frozen", true}, {"answer", {{"n", 1}}}}));
}

struct GrantedCase : Case {
  bool local;
};

class GrantedCall : public CommandChannel, public ::testing::WithParamInterface<GrantedCase> {};

TEST_P(GrantedCall, ReachesTheHandlerWithTheCallersOriginAndAnswersThePage) {
  auto url = GetParam().local ? framework::PageUrl::local("local.html")
                              : remote(web->origin(), "/app.html");
  auto window = open("main", url);
  auto answer =
      run_js(window,
             "return await window.__FRAMEWORK_INTERNALS__.invoke('echo', {text: 'a\"b', n: [1]});");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json({{"text", "a\"b"}, {"n", {1}}}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].window, "main");
  if (GetParam().local) {
    EXPECT_EQ(calls[0].remote_origin_url, std::nullopt);
  } else {
    EXPECT_EQ(calls[0].remote_origin_url, web->origin() + "/app.html");
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, GrantedCall,
                         ::testing::Values(GrantedCase{"remote", false},
                                           GrantedCase{"local", true}),
                         case_name);

TEST_F(CommandChannel, AnUnknownCommandAndBadArgumentsRejectWithText) {
  auto window = open("main", remote(web->origin(), "/app.html"));
  auto unknown = run_js(window, "return await window.__FRAMEWORK_INTERNALS__.invoke('nope');");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE((*unknown)["error"].is_string()) << unknown->dump();
  auto cyclic = run_js(window, R"(
    const a = {}; a.self = a;
    return await window.__FRAMEWORK_INTERNALS__.invoke('echo', a);)");
  ASSERT_TRUE(cyclic);
  EXPECT_TRUE((*cyclic)["error"].is_string()) << cyclic->dump();
  EXPECT_TRUE(calls.empty());
}

// A name that differs from a command in any byte is no command, and texts are never cut: not at
// a NUL, not at a lone surrogate (which UTF-8 cannot hold, so it arrives as U+FFFD).
TEST_F(CommandChannel, NamesAndArgumentTextsArriveWhole) {
  auto window = open("main", remote(web->origin(), "/app.html"));
  auto seen = run_js(window, R"(
    const call = (name, args) => window.__FRAMEWORK_INTERNALS__.invoke(name, args)
        .then((value) => ({value}), (error) => ({error}));
    return [await call('echo\u0000junk', {}), await call('echo\ud800', {}),
            await call('echo', {text: 'a\u0000b\ud800c', '\udc00': 'key'})];)");
  ASSERT_TRUE(seen);
  const std::string replacement = "\xEF\xBF\xBD";
  const std::string text = std::string("a\0b", 3) + replacement + "c";
  EXPECT_EQ(*seen, json::array({
                       {{"error", std::string("Command echo\0junk not allowed by ACL", 36)}},
                       {{"error", "Command echo" + replacement + " not allowed by ACL"}},
                       {{"value", {{"text", text}, {replacement, "key"}}}},
                   }));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args["text"], text);
}

// The document that shows is the one that may call: while a navigation is pending, and after one
// that never commits (stopped, or an answer the engine saves instead of showing), the engine
// already names the navigation's target as the page's address.
TEST_F(CommandChannel, TheShowingDocumentCallsWhileANavigationIsPendingAndAfterItNeverCommits) {
  auto window = open("main", remote(web->origin(), "/app.html"));
  auto call = [&](int n) {
    return run_js(window, "return await window.__FRAMEWORK_INTERNALS__.invoke('echo', {n: " +
                              std::to_string(n) + "});")
        .value_or(json("no answer"));
  };
  auto requested = [&](const std::string& path) {
    return wait_until([&] {
      auto paths = web->requested();
      return std::find(paths.begin(), paths.end(), path) != paths.end();
    });
  };
  ASSERT_TRUE(run_js(window, "location.href = '/slow.html'; return 0;"));
  ASSERT_TRUE(requested("/slow.html"));
  EXPECT_EQ(call(1), json({{"n", 1}})) << "while the navigation is pending";
  ASSERT_TRUE(run_js(window, "window.stop(); return 0;"));
  EXPECT_EQ(call(2), json({{"n", 2}})) << "after it was stopped";
  web->release("/slow.html");

  ASSERT_TRUE(run_js(window, "location.href = '/file.bin'; return 0;"));
  ASSERT_TRUE(requested("/file.bin"));
  // Time for the answer to arrive and the engine to turn it into a download.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(call(3), json({{"n", 3}})) << "after a navigation that became a download";
  EXPECT_EQ(calls.size(), 3u);
}

struct RefusedCase : Case {
  const char* label;
  enum { GrantedOrigin, OtherHost, OtherPort } page;
};

class RefusedCall : public CommandChannel, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCall, IsAnsweredWithTheChannelsTextAndNeverReachesTheHandler) {
  const auto& param = GetParam();
  std::string origin = param.page == RefusedCase::OtherHost   ? web->origin("localhost")
                       : param.page == RefusedCase::OtherPort ? other_port->origin()
                                                              : web->origin();
  auto window = open(param.label, remote(origin, "/app.html"));
  auto answer = run_js(window, "return await window.__FRAMEWORK_INTERNALS__.invoke('echo', {});");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json({{"error", "Command echo not allowed by ACL"}}));
  EXPECT_TRUE(calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Callers, RefusedCall,
    ::testing::Values(RefusedCase{"second_window", "other", RefusedCase::GrantedOrigin},
                      RefusedCase{"other_host", "main", RefusedCase::OtherHost},
                      RefusedCase{"other_port", "main", RefusedCase::OtherPort}),
    case_name);

// The program judges a call's sizes itself, whatever sent it: the web process is no trust
// boundary. Calls too large for the page's own side to send are refused before they are read.
TEST_F(CommandChannel, TheProgramRefusesCallsOverTheLimitsBeforeReadingThem) {
  auto window = open("main", remote(web->origin(), "/app.html"));
  const std::string document = webkit_web_view_get_uri(view_of(window));
  const auto quoted = [](std::size_t bytes, char fill) {
    return '"' + std::string(bytes - 2, fill) + '"';
  };
  const auto refused = [](const std::string& text) { return "0" + json(text).dump(); };
  const std::string largest_args =
      R"({"a":")" + std::string(framework::MAX_COMMAND_ARGS_BYTES - 8, 'a') + R"("})";
  struct Case {
    const char* what;
    std::string command, document, args, answer;
  };
  const Case cases[] = {
      {"a call within the limits", R"("echo")", document, R"({"n":1})", R"(1{"n":1})"},
      {"a name at the limit", quoted(framework::MAX_COMMAND_NAME_BYTES, 'x'), document, "{}",
       refused("Command " + std::string(framework::MAX_COMMAND_NAME_BYTES - 2, 'x') +
               " not allowed by ACL")},
      {"a name one byte over", quoted(framework::MAX_COMMAND_NAME_BYTES + 1, 'x'), document, "{}",
       refused(framework::command_name_too_long_text())},
      // Escapes are what make a name slow to read.
      {"a long name of escapes", quoted(2'000'002, '\\'), document, "{}",
       refused(framework::command_name_too_long_text())},
      {"arguments at the limit with a long address", R"("echo")",
       document + "#" + std::string(100 * 1024, 'x'), largest_args,
       refused(framework::command_call_too_large_text())},
      {"arguments far over the limit", R"("echo")", document,
       R"({"a":")" + std::string(framework::MAX_COMMAND_CALL_BYTES, 'a') + R"("})",
       refused(framework::command_call_too_large_text())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    own_call = webkit_user_message_new(
        framework::channel::encode_call(c.command, c.document, c.args).c_str(), nullptr);
    g_object_ref_sink(own_call);
    own_call_answer.reset();
    gboolean handled = FALSE;
    g_signal_emit_by_name(view_of(window), "user-message-received", own_call, &handled);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(wait_until([] { return own_call_answer.has_value(); }));
    // A refusal may be long: only its start is shown.
    EXPECT_TRUE(*own_call_answer == c.answer) << own_call_answer->substr(0, 200);
    g_clear_object(&own_call);
  }
  // The page's own calls still answer.
  auto answer = run_js(window, "return await window.__FRAMEWORK_INTERNALS__.invoke('echo', {});");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json::object());
}

TEST_F(CommandChannel, AnAnswerFromAWorkerReachesThePage) {
  setup().commands = [](framework::CommandCall call) {
    framework::spawn_blocking_job(call.app,
                                  [call]() mutable { framework::reply_ok(call, "from a worker"); });
    return true;
  };
  auto window = open("main", remote(web->origin(), "/app.html"));
  auto answer = run_js(window, "return await window.__FRAMEWORK_INTERNALS__.invoke('echo', {});");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "from a worker");
}

// Its outcome is read when the program ends: the answer is given by a worker after the event
// loop has ended, when nothing may touch the engine but the main thread (see `main`).
TEST_F(CommandChannel, AnAnswerDueAfterTheLoopEndedIsDropped) {
  bool called = false;
  setup().commands = [&called](framework::CommandCall call) {
    called = true;
    framework::spawn_blocking_job(call.app, [call]() mutable {
      // Posting fails once the loop has ended.
      for (int tries = 0; tries < 6000; ++tries) {
        if (!framework::post_to_main_thread(call.app, [] {})) {
          answered_after_loop = true;
          framework::reply_ok(call, "too late");
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    return true;
  };
  auto window = open("main", remote(web->origin(), "/app.html"));
  ASSERT_TRUE(run_js(window, "window.__FRAMEWORK_INTERNALS__.invoke('echo', {}); return 0;"));
  ASSERT_TRUE(wait_until([&] { return called; }));
  late_answer_asked = true;
}

}  // namespace
}  // namespace e2e

extern "C" void webkit_user_message_send_reply(WebKitUserMessage* message,
                                               WebKitUserMessage* reply) {
  using Send = void (*)(WebKitUserMessage*, WebKitUserMessage*);
  static const auto engine = reinterpret_cast<Send>(dlsym(RTLD_NEXT, __func__));
  if (std::this_thread::get_id() != e2e::main_thread) ++e2e::replies_off_main_thread;
  if (message == e2e::own_call) {
    e2e::own_call_answer = webkit_user_message_get_name(reply);
    g_object_unref(g_object_ref_sink(reply));
    return;
  }
  engine(message, reply);
}

int main(int argc, char** argv) {
  using namespace e2e;
  StubWebApp served, served_on_other_port;
  web = &served;
  other_port = &served_on_other_port;
  for (auto* server : {web, other_port}) {
    server->serve_html("/app.html", app_page(web->origin("localhost")));
    server->serve_html("/frame.html", FRAME_PAGE);
  }
  // Held until the test releases it (or 20 s pass).
  web->serve("/slow.html", StubPage{"<!doctype html>slow", "text/html", {}, 200, 1000});
  web->serve("/file.bin", StubPage{"bytes",
                                   "application/octet-stream",
                                   {{"Content-Disposition", "attachment; filename=file.bin"}}});
  setup().service_scripts = {std::string(RECORD) +
                             "('service:' + typeof window.__FRAMEWORK_INTERNALS__);"};
  setup().local_pages["/local.html"] = {"<!doctype html><title>local</title>", "text/html", {}};
  // The window labelled "main" may call echo from the local pages and the stub app's origin.
  grant("echo", "main", std::nullopt);
  grant("echo", "main", web->origin() + "/*");
  main_thread = std::this_thread::get_id();
  int result = run_tests(argc, argv);
  if (late_answer_asked && !answered_after_loop) {
    std::fprintf(stderr, "FAILED: no answer came after the event loop had ended\n");
    return 1;
  }
  if (replies_off_main_thread > 0) {
    std::fprintf(stderr, "FAILED: %d answers reached the engine off the main thread\n",
                 replies_off_main_thread.load());
    return 1;
  }
  return result;
}
