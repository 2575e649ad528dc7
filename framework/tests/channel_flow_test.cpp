#include "channel_flow.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace framework::channel {
namespace {

constexpr std::size_t SMALL = 100;
// The bound of calls per command these cases count with.
constexpr std::size_t PER_COMMAND = 4;
constexpr std::size_t HALF_WINDOW = BULK_WINDOW_BYTES / 2;

// A page's calls as the flow hands them on: each named "<command>:<n>".
class Flow {
 public:
  void offer(const std::string& command, int n, std::size_t bytes) {
    flow.offer(command, command + ":" + std::to_string(n), bytes, sender());
  }
  void answered(const std::string& command, std::size_t bytes) {
    flow.answered(command, bytes, sender());
  }
  // What went since the last look.
  std::vector<std::string> sent() { return std::exchange(sent_, {}); }

  CallFlow<std::string> flow{PER_COMMAND};

 private:
  std::function<void(std::string)> sender() {
    return [this](std::string call) { sent_.push_back(std::move(call)); };
  }
  std::vector<std::string> sent_;
};

using Sent = std::vector<std::string>;

TEST(CallFlow, BulkWaitsBeyondTheWindowInOrderAndSmallCallsPassIt) {
  Flow page;
  for (int n = 0; n < 3; ++n) page.offer("bulk" + std::to_string(n), n, HALF_WINDOW);
  EXPECT_EQ(page.sent(), (Sent{"bulk0:0", "bulk1:1"}));
  page.offer("small", 0, SMALL);
  page.offer("small", 1, BULK_BYTES);  // the largest small call
  EXPECT_EQ(page.sent(), (Sent{"small:0", "small:1"}));

  page.answered("small", SMALL);
  EXPECT_EQ(page.sent(), Sent{});
  page.answered("bulk1", HALF_WINDOW);
  EXPECT_EQ(page.sent(), Sent{"bulk2:2"});
}

TEST(CallFlow, ACallOfAnySizeGoesWhenNoBulkIsOnItsWay) {
  Flow page;
  page.offer("a", 0, 3 * BULK_WINDOW_BYTES);
  page.offer("b", 0, BULK_BYTES + 1);
  EXPECT_EQ(page.sent(), Sent{"a:0"});
  page.answered("a", 3 * BULK_WINDOW_BYTES);
  EXPECT_EQ(page.sent(), Sent{"b:0"});
}

TEST(CallFlow, AFewCallsOfOneCommandGoAndTheRestFollowInOrder) {
  Flow page;
  for (int n = 0; n < 7; ++n) page.offer("read", n, SMALL);
  Sent first;
  for (std::size_t n = 0; n < PER_COMMAND; ++n) first.push_back("read:" + std::to_string(n));
  EXPECT_EQ(page.sent(), first);
  page.offer("other", 0, SMALL);
  EXPECT_EQ(page.sent(), Sent{"other:0"});

  page.answered("read", SMALL);
  page.answered("read", SMALL);
  EXPECT_EQ(page.sent(), (Sent{"read:4", "read:5"}));
  page.answered("read", SMALL);
  EXPECT_EQ(page.sent(), Sent{"read:6"});
}

// A bulk call past its command's bound still waits for the window, and holds its place in the
// command's bound meanwhile.
TEST(CallFlow, TheBoundOfACommandAndTheWindowBothHold) {
  Flow page;
  for (int n = 0; n < 6; ++n) page.offer("append", n, HALF_WINDOW);
  EXPECT_EQ(page.sent(), (Sent{"append:0", "append:1"}));
  page.answered("append", HALF_WINDOW);
  EXPECT_EQ(page.sent(), Sent{"append:2"});
  page.answered("append", HALF_WINDOW);
  page.answered("append", HALF_WINDOW);
  EXPECT_EQ(page.sent(), (Sent{"append:3", "append:4"}));
}

// The program gets a command's calls in the order they were made: a call waits while an earlier
// call of its command waits for the window. Other commands' small calls pass, and their bulk keeps
// its turn.
TEST(CallFlow, ACallWaitsBehindItsCommandsBulkAndOtherCommandsPass) {
  Flow page;
  page.offer("full", 0, BULK_WINDOW_BYTES);
  page.offer("hold", 0, HALF_WINDOW);
  page.offer("bulk", 0, BULK_WINDOW_BYTES);
  page.offer("hold", 1, SMALL);
  page.offer("hold", 2, HALF_WINDOW);
  page.offer("small", 0, SMALL);
  EXPECT_EQ(page.sent(), (Sent{"full:0", "small:0"}));

  page.answered("full", BULK_WINDOW_BYTES);
  EXPECT_EQ(page.sent(), (Sent{"hold:0", "hold:1"}));
  page.answered("hold", HALF_WINDOW);
  EXPECT_EQ(page.sent(), Sent{"bulk:0"});
  page.answered("bulk", BULK_WINDOW_BYTES);
  EXPECT_EQ(page.sent(), Sent{"hold:2"});
}

// Calls that wait behind their command's bulk are dropped with it, and the books stay right: the
// command's places and the window's bytes come back before `drop` runs, so it may offer again.
TEST(CallFlow, DroppingCallsHeldBehindTheirCommandsBulkGivesBackTheirPlaces) {
  Flow page;
  page.offer("full", 0, BULK_WINDOW_BYTES);
  page.offer("hold", 0, SMALL);
  page.offer("hold", 1, HALF_WINDOW);
  page.offer("hold", 2, SMALL);
  page.offer("hold", 3, SMALL);
  EXPECT_EQ(page.sent(), (Sent{"full:0", "hold:0"}));

  Sent dropped;
  page.flow.drop_waiting([&](std::string call) {
    dropped.push_back(std::move(call));
    page.offer("hold", static_cast<int>(10 + dropped.size()), SMALL);
  });
  EXPECT_EQ(dropped, (Sent{"hold:1", "hold:2", "hold:3"}));
  // One call on its way and three offered again fill the command's four places.
  EXPECT_EQ(page.sent(), (Sent{"hold:11", "hold:12", "hold:13"}));
  page.offer("hold", 4, SMALL);
  EXPECT_EQ(page.sent(), Sent{});
  page.answered("hold", SMALL);
  EXPECT_EQ(page.sent(), Sent{"hold:4"});

  // The dropped bulk call is gone from the window as well.
  page.answered("full", BULK_WINDOW_BYTES);
  EXPECT_EQ(page.sent(), Sent{});
}

TEST(CallFlow, DroppedCallsGiveBackTheirPlacesAndCallsOnTheirWayKeepTheirs) {
  Flow page;
  for (int n = 0; n < 6; ++n) page.offer("read", n, SMALL);
  for (int n = 0; n < 3; ++n) page.offer("append", n, HALF_WINDOW);
  page.sent();
  Sent dropped;
  page.flow.drop_waiting([&](std::string call) { dropped.push_back(std::move(call)); });
  EXPECT_EQ(dropped, (Sent{"append:2", "read:4", "read:5"}));

  // Two appends on their way of a bound of four: two new ones take the free places, both small.
  for (int n = 3; n < 6; ++n) page.offer("append", n, SMALL);
  EXPECT_EQ(page.sent(), (Sent{"append:3", "append:4"}));
  page.offer("read", 6, SMALL);
  EXPECT_EQ(page.sent(), Sent{});
  page.answered("read", SMALL);
  EXPECT_EQ(page.sent(), Sent{"read:6"});
  page.answered("append", HALF_WINDOW);
  EXPECT_EQ(page.sent(), Sent{"append:5"});
}

TEST(BulkWindow, ReleasesOnlyWhatIsBulk) {
  BulkWindow<int> window;
  std::vector<int> sent;
  const auto send = [&](int item) { sent.push_back(item); };
  window.offer(1, BULK_WINDOW_BYTES, send);
  window.offer(2, BULK_BYTES + 1, send);
  window.release(SMALL, send);
  EXPECT_EQ(sent, std::vector<int>{1});
  EXPECT_EQ(window.bytes_on_way(), BULK_WINDOW_BYTES);
  window.release(BULK_WINDOW_BYTES, send);
  EXPECT_EQ(sent, (std::vector<int>{1, 2}));
  EXPECT_EQ(window.bytes_on_way(), BULK_BYTES + 1);
}

}  // namespace
}  // namespace framework::channel
