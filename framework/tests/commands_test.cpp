// The command channel: the access check first, then the handler on the main thread; one answer.

#include <gmock/gmock.h>

#include <thread>

#include "framework/command_limits.hpp"
#include "test_app.hpp"

namespace framework::test {
namespace {

using headless::CommandAnswer;
using headless::CommandRequest;

// What the handler saw: every command name in call order, the last call it answered in place, and
// the thread it ran on.
struct Seen {
  std::vector<std::string> names;
  std::optional<CommandCall> last;
  std::thread::id thread;
};

class Commands : public TestApp {
 protected:
  // Knows "echo" (answers its arguments), "later" (answers from a task), "fail", and "lose"
  // (drops the call unanswered).
  AppBuilder builder_with_handler() {
    AppBuilder builder;
    // Returning false reports the command as not found; "lose" returns true without replying, and
    // the channel answers for it.
    builder.set_command_handler([this](CommandCall call) {
      seen.names.push_back(call.name);
      seen.thread = std::this_thread::get_id();
      if (call.name == "echo") {
        reply_ok(call, call.args);
      } else if (call.name == "later") {
        // The call is copied into the task, and the lambda is mutable so that reply_ok can use the
        // copy.
        spawn_task(call.app, [call]() mutable { reply_ok(call, "done"); });
      } else if (call.name == "fail") {
        reply_error(call, "it failed");
      } else if (call.name == "lose") {
        return true;
      } else {
        return false;
      }
      seen.last.emplace(std::move(call));
      return true;
    });
    return builder;
  }

  // Each call must be answered exactly once; an absent answer becomes a default CommandAnswer
  // after the expectation fails.
  CommandAnswer call(std::string name, std::string args = "{}") {
    auto slot = driver->call_command({.name = std::move(name), .args_json = std::move(args)});
    auto answer = slot.get();
    EXPECT_TRUE(answer) << "no answer";
    EXPECT_EQ(slot.times_answered(), 1);
    return answer.value_or(CommandAnswer{});
  }

  // Grants the handler's commands and one it does not know to the window "main".
  AppContext context_granting_all() {
    auto context = test_context();
    // "unknown" is granted so that it reaches the handler and is answered "not found" instead of
    // being refused by the access check.
    for (const char* name : {"echo", "later", "fail", "lose", "unknown"}) grant(context, name);
    return context;
  }

  Seen seen;
};

TEST_F(Commands, AnswersReachThePage) {
  ASSERT_TRUE(start(builder_with_handler(), context_granting_all()));
  struct Case {
    std::string name, args;
    CommandAnswer answer;
  };
  const std::vector<Case> cases = {
      {"echo", R"({"b":1,"a":[true,null]})", {true, R"({"a":[true,null],"b":1})"}},
      {"echo", "[1,2]", {true, "[1,2]"}},
      {"echo", "null", {true, "null"}},
      {"later", "{}", {true, R"("done")"}},
      {"fail", "{}", {false, "it failed"}},
      {"lose", "{}", {false, "the command ended without an answer"}},
      {"unknown", "{}", {false, "Command unknown not found"}},
      {"echo", "{not json", {false, "invalid arguments for command echo: not JSON"}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
  // The handler ran on the test thread, which runs the loop.
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
}

TEST_F(Commands, TheCallCarriesItsCaller) {
  auto context = test_context();
  grant(context, "echo", "main", "https://example.org/*");
  ASSERT_TRUE(start(builder_with_handler(), context));
  auto answer = driver->call_command({.window = "main",
                                      .webview = "view",
                                      .name = "echo",
                                      .origin = RemoteOrigin{"https://example.org/app"}});
  EXPECT_EQ(answer.get(), (CommandAnswer{true, "{}"}));
  ASSERT_TRUE(seen.last);
  EXPECT_EQ(seen.last->window, "main");
  EXPECT_EQ(seen.last->webview, "view");
  EXPECT_EQ(std::get<RemoteOrigin>(seen.last->origin).url, "https://example.org/app");
  EXPECT_EQ(seen.last->app, app());
}

TEST_F(Commands, AReplyIsSentOnce) {
  ASSERT_TRUE(start(builder_with_handler(), context_granting_all()));
  call("fail");
  ASSERT_TRUE(seen.last);
  EXPECT_TRUE(seen.last->reply.answered());
  // After the first reply, both reply_ok and reply_error return false.
  EXPECT_FALSE(reply_ok(*seen.last, 1));
  EXPECT_FALSE(reply_error(*seen.last, "again"));
}

TEST_F(Commands, TheAccessCheckRefusesBeforeTheHandler) {
  auto context = test_context();
  grant(context, "echo", "main");
  grant(context, "later", "main", "https://example.org/*");
  ASSERT_TRUE(start(builder_with_handler(), context));
  struct Case {
    CommandRequest request;
    std::string refused_name;
  };
  // Refused in turn: an ungranted window and webview, a command never granted, a name that differs
  // only in case, and an origin outside the granted pattern.
  const std::vector<Case> cases = {
      {{.window = "other", .webview = "other", .name = "echo"}, "echo"},
      {{.name = "fail"}, "fail"},
      {{.name = "Echo"}, "Echo"},
      {{.name = "later", .origin = RemoteOrigin{"https://evil.example/"}}, "later"},
  };
  for (const auto& c : cases) {
    auto answer = driver->call_command(c.request).get();
    EXPECT_EQ(answer, (CommandAnswer{false, "Command " + c.refused_name + " not allowed by ACL"}));
  }
  // No refused call reached the handler; then a granted call is admitted.
  EXPECT_TRUE(seen.names.empty());
  EXPECT_EQ(call("echo", "1"), (CommandAnswer{true, "1"}));
  EXPECT_THAT(seen.names, ::testing::ElementsAre("echo"));
}

// Without any granted access, even a command the handler knows is refused.
TEST_F(Commands, AnEmptyAccessTableRefusesEverything) {
  ASSERT_TRUE(start(builder_with_handler()));
  EXPECT_EQ(call("echo"), (CommandAnswer{false, "Command echo not allowed by ACL"}));
  EXPECT_TRUE(seen.names.empty());
}

TEST_F(Commands, WithoutAHandlerNoCommandIsFound) {
  // The access check passes, but with no handler the command is reported as not found.
  ASSERT_TRUE(start({}, context_granting_all()));
  EXPECT_EQ(call("echo"), (CommandAnswer{false, "Command echo not found"}));
}

// The size is judged on the text as it came: one byte over is refused even when it is no JSON, and
// the handler never sees it.
TEST_F(Commands, ArgumentsOverTheLimitAreRefusedUnread) {
  ASSERT_TRUE(start(builder_with_handler(), context_granting_all()));
  // {"t":"xxx…"} of exactly `bytes` bytes.
  const auto text_of = [](std::size_t bytes) {
    return "{\"t\":\"" + std::string(bytes - 8, 'x') + "\"}";
  };
  const std::string over = command_args_too_large_text();
  struct Case {
    std::string name, args;
    CommandAnswer answer;
  };
  const std::string at_limit = text_of(MAX_COMMAND_ARGS_BYTES);
  // Only the text exactly at the limit is echoed; one byte more is refused with the size message,
  // even for text that is not JSON or a command that is not known, so the size is checked before
  // parsing and before the lookup.
  const std::vector<Case> cases = {
      {"echo", at_limit, {true, at_limit}},
      {"echo", text_of(MAX_COMMAND_ARGS_BYTES + 1), {false, over}},
      {"echo", std::string(MAX_COMMAND_ARGS_BYTES + 1, '{'), {false, over}},
      {"unknown", std::string(MAX_COMMAND_ARGS_BYTES + 1, ' '), {false, over}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " with " << c.args.size() << " bytes";
  }
  EXPECT_THAT(seen.names, ::testing::ElementsAre("echo"));
}

TEST(CommandReplyText, TextThatIsNotUtf8StillAnswers) {
  std::string sent;
  // The reply writes into a plain callback, without an application or a page.
  CommandReply direct([&](bool, std::string text) { sent = std::move(text); });
  EXPECT_TRUE(direct.reply_ok(std::string("a\xff")));
  // The invalid byte 0xff becomes U+FFFD, encoded as EF BF BD, inside the JSON string.
  EXPECT_EQ(sent, "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace framework::test
