// How much of the command channel is on its way at once, in the real engine: a page's calls of
// one command and its bulk calls wait in the page beyond their bounds, the program's bulk answers
// wait beyond theirs, small answers and other commands' small calls pass the bulk while a command's
// calls keep their order, and every call is answered in the end.
// The program's side is watched from the handler: a call it holds unanswered has arrived, and a
// small call made after others arrives after every one of them that was sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gtk/channel_flow.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

namespace channel = framework::channel;

constexpr int BULK_COMMANDS = 24;
constexpr std::size_t MIB = 1024 * 1024;

std::string numbered(const char* name, int n) {
  return name + std::to_string(n);
}

// Each document records its answers in the order they came; a long text as its length and first
// character.
constexpr const char* PAGE = R"(<!doctype html><title>flow</title><script>
  window.__answers = [];
  const brief = (value) =>
      typeof value === 'string' && value.length > 64 ? value.length + ':' + value[0] : value;
  window.__call = (name, args) => window.__FRAMEWORK_INTERNALS__.invoke(name, args).then(
      (value) => { window.__answers.push({name, value: brief(value)}); },
      (error) => { window.__answers.push({name, error}); });
</script>)";

std::string long_text(std::size_t length, char c) {
  return std::to_string(length) + ":" + c;
}

class ChannelFlow : public WindowTest {
 protected:
  void SetUp() override {
    setup().commands = [this](framework::CommandCall call) {
      if (call.name == "probe") {
        probed = true;
        arrived_at_probe = arrived;
        held_at_probe = held.size();
        for (const auto& waiting : held) held_bytes_at_probe += waiting.args.dump().size();
        if (hold_probe) {
          probe.push_back(std::move(call));
        } else {
          framework::reply_ok(call, "probe");
        }
        return true;
      }
      arrived.push_back(call.name + ":" + call.args.value("n", json()).dump());
      held.push_back(std::move(call));
      return true;
    };
  }

  framework::PageWindow open_page() {
    framework::PageWindowSpec spec;
    spec.label = "main";
    spec.url = framework::PageUrl::local("flow.html");
    return open(std::move(spec));
  }

  // Answers the held calls in the order they arrived, each with what `answer` makes of it, until
  // `count` have been answered.
  void answer_in_turn(std::size_t count,
                      const std::function<json(framework::CommandCall&)>& answer) {
    for (std::size_t done = 0; done < count; ++done) {
      ASSERT_TRUE(wait_until([&] { return !held.empty(); })) << done << " answered";
      auto call = std::move(held.front());
      held.pop_front();
      framework::reply_ok(call, answer(call));
    }
  }

  json answers(const framework::PageWindow& window, std::size_t count) {
    json seen;
    EXPECT_TRUE(wait_until([&] {
      auto got = run_js(window, "return window.__answers;");
      if (got) seen = *got;
      return seen.size() >= count;
    }));
    return seen;
  }

  std::deque<framework::CommandCall> held;
  std::vector<std::string> arrived;  // "<command>:<n>" in the order the calls arrived
  std::vector<std::string> arrived_at_probe;
  std::deque<framework::CommandCall> probe;
  bool hold_probe = false;
  bool probed = false;
  std::size_t held_at_probe = 0;
  std::size_t held_bytes_at_probe = 0;
};

TEST_F(ChannelFlow, AFewCallsOfOneCommandAreOnTheirWayAndTheRestFollowInOrder) {
  auto window = open_page();
  constexpr int CALLS = channel::CALLS_PER_COMMAND + 8;
  ASSERT_TRUE(run_js(window, "for (let n = 0; n < " + std::to_string(CALLS) + R"(; n++)
      window.__call('hold', {n});
    window.__call('probe', {});
    return 0;)"));
  ASSERT_TRUE(wait_until([&] { return probed; }));
  EXPECT_EQ(held_at_probe, channel::CALLS_PER_COMMAND);

  answer_in_turn(CALLS, [](framework::CommandCall& call) { return call.args["n"]; });
  std::vector<std::string> in_order;
  for (int n = 0; n < CALLS; ++n) in_order.push_back("hold:" + std::to_string(n));
  EXPECT_EQ(arrived, in_order);
  const auto seen = answers(window, CALLS + 1);
  EXPECT_EQ(seen[0], json({{"name", "probe"}, {"value", "probe"}}));
  for (int n = 0; n < CALLS; ++n) EXPECT_EQ(seen[n + 1], json({{"name", "hold"}, {"value", n}}));
}

TEST_F(ChannelFlow, BulkCallsOnTheirWayStayWithinTheWindowAndASmallCallPassesThem) {
  auto window = open_page();
  // Each call its own command, so that only the window holds them back.
  ASSERT_TRUE(run_js(window, R"(
    const piece = 'x'.repeat(1024 * 1024);
    for (let n = 0; n < )" + std::to_string(BULK_COMMANDS) +
                                 R"(; n++) window.__call('hold' + n, {n, piece});
    window.__call('probe', {});
    return 0;)"));
  ASSERT_TRUE(wait_until([&] { return probed; }));
  EXPECT_LE(held_bytes_at_probe, channel::BULK_WINDOW_BYTES);
  EXPECT_GE(held_at_probe, 1u);

  answer_in_turn(BULK_COMMANDS, [](framework::CommandCall& call) { return call.args["n"]; });
  std::vector<std::string> in_order;
  for (int n = 0; n < BULK_COMMANDS; ++n)
    in_order.push_back(numbered("hold", n) + ":" + std::to_string(n));
  EXPECT_EQ(arrived, in_order);
  const auto seen = answers(window, BULK_COMMANDS + 1);
  EXPECT_EQ(seen[0]["name"], "probe");
  for (int n = 0; n < BULK_COMMANDS; ++n)
    EXPECT_EQ(seen[n + 1], json({{"name", numbered("hold", n)}, {"value", n}}));
}

// A small call waits behind a bulk call of its own command that waits for the window, so the
// program gets the two in the order they were made; a small call of another command passes both.
TEST_F(ChannelFlow, ACommandsCallsArriveInOrderWhileItsBulkWaitsForTheWindow) {
  auto window = open_page();
  ASSERT_TRUE(run_js(window, R"(
    const piece = 'x'.repeat(4 * 1024 * 1024);
    for (let n = 0; n < 2; n++) window.__call('hold' + n, {n, piece});
    window.__call('hold', {n: 0, piece: 'x'.repeat(1024 * 1024)});
    window.__call('hold', {n: 1});
    window.__call('probe', {});
    return 0;)"));
  ASSERT_TRUE(wait_until([&] { return probed; }));
  EXPECT_EQ(arrived_at_probe, std::vector<std::string>{"hold0:0"});

  answer_in_turn(4, [](framework::CommandCall& call) { return call.args["n"]; });
  EXPECT_EQ(arrived, (std::vector<std::string>{"hold0:0", "hold1:1", "hold:0", "hold:1"}));
  const auto seen = answers(window, 5);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], json({{"name", "probe"}, {"value", "probe"}}));
  for (const auto& answer : seen) EXPECT_FALSE(answer.contains("error")) << answer.dump();
}

TEST_F(ChannelFlow, BulkAnswersGoBackWithinTheWindowAndASmallAnswerPassesThem) {
  auto window = open_page();
  hold_probe = true;
  ASSERT_TRUE(run_js(window, R"(
    for (let n = 0; n < )" + std::to_string(BULK_COMMANDS) +
                                 R"(; n++) window.__call('big' + n, {n});
    window.__call('probe', {});
    return 0;)"));
  ASSERT_TRUE(wait_until([&] { return probed; }));
  ASSERT_EQ(held.size(), static_cast<std::size_t>(BULK_COMMANDS));
  // All at once, and the small answer last: only the window lets it pass.
  while (!held.empty()) {
    framework::reply_ok(held.front(), std::string(MIB, 'a'));
    held.pop_front();
  }
  framework::reply_ok(probe.front(), "probe");

  const auto seen = answers(window, BULK_COMMANDS + 1);
  std::size_t probe_at = 0;
  std::vector<std::string> bulk_names;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i]["name"] == "probe") {
      probe_at = i;
    } else {
      EXPECT_EQ(seen[i]["value"], long_text(MIB, 'a')) << seen[i]["name"];
      bulk_names.push_back(seen[i]["name"]);
    }
  }
  EXPECT_LE(probe_at * MIB, channel::BULK_WINDOW_BYTES);
  std::vector<std::string> in_order;
  for (int n = 0; n < BULK_COMMANDS; ++n) in_order.push_back(numbered("big", n));
  EXPECT_EQ(bulk_names, in_order);
}

// A call that waited in the page goes with the address its document has when it leaves: the
// document may have moved in its history meanwhile, and the program knows it at the new address.
TEST_F(ChannelFlow, ACallThatWaitedGoesFromWhereItsDocumentIsNow) {
  auto window = open_page();
  // One call past its command's bound, and one bulk call past the window.
  constexpr int HOLDS = channel::CALLS_PER_COMMAND + 1;
  ASSERT_TRUE(run_js(window, "for (let n = 0; n < " + std::to_string(HOLDS) + R"(; n++)
      window.__call('hold', {n});
    const piece = 'x'.repeat(3 * 1024 * 1024);
    for (let n = 0; n < 3; n++) window.__call('hold' + n, {n, piece});
    history.pushState(null, '', 'moved.html');
    return 0;)"));
  answer_in_turn(HOLDS + 3, [](framework::CommandCall& call) { return call.args["n"]; });
  const auto seen = answers(window, HOLDS + 3);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(HOLDS + 3));
  for (const auto& answer : seen) EXPECT_FALSE(answer.contains("error")) << answer.dump();
}

// The page's calls of a document that went, waiting or on their way, hold nothing back for the
// next one; nor do calls left when the window closes.
TEST_F(ChannelFlow, ANewDocumentsCallsGoWhateverTheOneBeforeLeft) {
  auto window = open_page();
  // More calls of one command than may be on their way.
  constexpr int HOLDS = channel::CALLS_PER_COMMAND + 6;
  ASSERT_TRUE(run_js(window, "for (let n = 0; n < " + std::to_string(HOLDS) + R"(; n++)
      window.__call('hold', {n});
    for (let n = 0; n < 6; n++) window.__call('big' + n, {n});
    window.__call('probe', {});
    return 0;)"));
  ASSERT_TRUE(wait_until([&] { return probed; }));
  // Bulk answers on their way and waiting when the document goes.
  for (auto it = held.begin(); it != held.end();) {
    if (it->name.starts_with("big")) {
      framework::reply_ok(*it, std::string(2 * MIB, 'b'));
      it = held.erase(it);
    } else {
      ++it;
    }
  }
  const auto loads = observed.back()->loads_finished.size();
  ASSERT_TRUE(run_js(window, "location.href = 'next.html'; return 0;"));
  ASSERT_TRUE(wait_until([&] { return observed.back()->loads_finished.size() > loads; }));
  const std::size_t old_calls = held.size();
  EXPECT_EQ(old_calls, channel::CALLS_PER_COMMAND);

  ASSERT_TRUE(run_js(window, R"(
    for (let n = 100; n < 100 + )" +
                                 std::to_string(channel::CALLS_PER_COMMAND) +
                                 R"(; n++) window.__call('hold', {n});
    for (let n = 0; n < 6; n++) window.__call('big' + n, {n});
    return 0;)"));
  ASSERT_TRUE(
      wait_until([&] { return held.size() == old_calls + channel::CALLS_PER_COMMAND + 6; }));
  // The old document's calls still held answer nothing now; the new ones do.
  for (std::size_t i = 0; i < old_calls; ++i) {
    framework::reply_ok(held.front(), "too late");
    held.pop_front();
  }
  answer_in_turn(channel::CALLS_PER_COMMAND + 6, [](framework::CommandCall& call) -> json {
    return call.name == "hold" ? call.args["n"] : json(std::string(2 * MIB, 'c'));
  });
  const auto seen = answers(window, channel::CALLS_PER_COMMAND + 6);
  EXPECT_EQ(seen.size(), channel::CALLS_PER_COMMAND + 6);
  for (const auto& answer : seen) EXPECT_FALSE(answer.contains("error")) << answer.dump();
  for (int n = 0; n < HOLDS; ++n) {
    EXPECT_EQ(std::count(arrived.begin(), arrived.end(), "hold:" + std::to_string(n)),
              n < static_cast<int>(channel::CALLS_PER_COMMAND) ? 1 : 0)
        << "the old document's call " << n;
  }

  // Calls waiting on both sides when the window closes: nothing is left to answer them.
  ASSERT_TRUE(run_js(window, "for (let n = 0; n < " + std::to_string(HOLDS) + R"(; n++)
      window.__FRAMEWORK_INTERNALS__.invoke('hold', {n});
    for (let n = 0; n < 6; n++) window.__FRAMEWORK_INTERNALS__.invoke('big' + n, {n});
    return 0;)"));
  ASSERT_TRUE(wait_until([&] { return held.size() == channel::CALLS_PER_COMMAND + 6; }));
  for (auto& call : held) {
    if (call.name.starts_with("big")) framework::reply_ok(call, std::string(2 * MIB, 'd'));
  }
  close(window, *observed.back());
  opened.clear();
  held.clear();
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  using namespace e2e;
  const framework::LocalPageResponse page{PAGE, "text/html", {}};
  setup().local_pages["/flow.html"] = page;
  setup().local_pages["/next.html"] = page;
  for (const char* command : {"hold", "probe"}) grant(command, "main", std::nullopt);
  for (int n = 0; n < BULK_COMMANDS; ++n) {
    grant(numbered("hold", n), "main", std::nullopt);
    grant(numbered("big", n), "main", std::nullopt);
  }
  return run_tests(argc, argv);
}
