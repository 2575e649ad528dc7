// The update state: its transitions, how the menu item and the web app see it, and its refreshes
// from several threads at once.

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <framework/menu.hpp>

#include "bridge/commands.hpp"
#include "update_test_app.hpp"
#include "updater/updater.hpp"

namespace pelmor::test {
namespace {

// Fixture for the update tests. A fatal failure in SetUp skips the test body, so every test below
// runs against an app that has started.
class UpdateStateTest : public UpdaterApp {
 protected:
  void SetUp() override {
    UpdaterApp::SetUp();
    ASSERT_TRUE(start());
  }
};

// What the page is shown now, as JSON text.
std::string shown_status(const framework::AppRef& app) {
  // Turns the status the page would read into its JSON text, so it can be compared with the raw
  // event strings such as NO_UPDATE.
  return update_status_json(current_update_status(app)).dump();
}

// The Updates call a Step makes; the switch below maps each value to one call.
enum class Change { BeginCheck, SetIdle, SetDownloading, SetReady };

// The steps share one Updates and each starts from the state the last one left. For example,
// "check while checking" gets Busy only because "check from idle" has already started a check, so
// reordering the table changes what each step must expect.
TEST_F(UpdateStateTest, EachTransitionShowsInTheMenuAndSendsOneEvent) {
  // These bytes are only handed to set_ready; no step reads them back.
  const std::vector<std::uint8_t> installer = {'M', 'Z', 1, 2};
  // The menu texts end in U+2026, a single ellipsis character, and are compared exactly.
  const std::string checking = "Checking for Updates\u2026", check = "Check for Updates\u2026";
  const std::string beta = "1.4.0-beta.2";
  const std::string downloading_beta = "Downloading Pelmor 1.4.0-beta.2\u2026";
  const std::string ready_beta = "Restart to Update to 1.4.0-beta.2\u2026";
  struct Step {
    std::string name;
    Change change;
    std::string version;               // of SetDownloading and SetReady
    std::optional<CheckStart> answer;  // of BeginCheck
    std::string text;
    bool enabled;
    std::string status;  // the event's JSON text
  };
  // In this table a check that is refused (Busy while checking or downloading, AlreadyReady while
  // ready) leaves the menu text and the status as they were. The last row shows a version text put
  // into the menu as it is and escaped only inside the JSON.
  const Step steps[] = {
      {"check from idle", Change::BeginCheck, "", CheckStart::Started, checking, false, NO_UPDATE},
      {"check while checking", Change::BeginCheck, "", CheckStart::Busy, checking, false,
       NO_UPDATE},
      {"nothing found", Change::SetIdle, "", std::nullopt, check, true, NO_UPDATE},
      {"check again", Change::BeginCheck, "", CheckStart::Started, checking, false, NO_UPDATE},
      {"found", Change::SetDownloading, beta, std::nullopt, downloading_beta, false,
       R"({"state":"downloading","version":"1.4.0-beta.2"})"},
      {"check while downloading", Change::BeginCheck, "", CheckStart::Busy, downloading_beta, false,
       R"({"state":"downloading","version":"1.4.0-beta.2"})"},
      {"downloaded", Change::SetReady, beta, std::nullopt, ready_beta, true,
       R"({"state":"ready","version":"1.4.0-beta.2"})"},
      {"check while ready", Change::BeginCheck, "", CheckStart::AlreadyReady, ready_beta, true,
       R"({"state":"ready","version":"1.4.0-beta.2"})"},
      {"installed or failed", Change::SetIdle, "", std::nullopt, check, true, NO_UPDATE},
      {"a version text goes in as it is", Change::SetDownloading, "2.0 \"x\" <b>", std::nullopt,
       "Downloading Pelmor 2.0 \"x\" <b>\u2026", false,
       R"({"state":"downloading","version":"2.0 \"x\" <b>"})"},
  };
  // The web app is loaded before the baseline is taken, so only events from the steps are counted.
  load_web_app();
  std::size_t sent = events().size();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    std::optional<CheckStart> answer;
    // The answer stays empty for steps that are not BeginCheck, so comparing it with step.answer
    // also checks that those steps expect no answer.
    off_main([&] {
      switch (step.change) {
        case Change::BeginCheck:
          answer = updates().try_begin_check();
          break;
        case Change::SetIdle:
          updates().set_idle();
          break;
        case Change::SetDownloading:
          updates().set_downloading(step.version);
          break;
        case Change::SetReady:
          updates().set_ready(record_of(step.version), buffer_of(installer));
          break;
      }
    });
    EXPECT_EQ(answer, step.answer);
    EXPECT_EQ(item().text, step.text);
    EXPECT_EQ(item().enabled, step.enabled);
    const auto seen = events();
    // Each step adds exactly one event, even a refused check that leaves the state unchanged.
    ASSERT_EQ(seen.size(), sent + 1);
    EXPECT_EQ(seen.back(), step.status);
    // The status the page reads on demand must match the event just sent.
    EXPECT_EQ(shown_status(app()), step.status);
    sent = seen.size();
  }
}

// Both refreshes happen while idle, and each one still sends an event.
TEST_F(UpdateStateTest, ARefreshOfAnUnchangedStateStillSendsTheEvent) {
  off_main([&] { updates().refresh(); });
  off_main([&] { updates().refresh(); });
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1], NO_UPDATE);
  EXPECT_EQ(item().text, "Check for Updates\u2026");
}

// The setups run on the same Updates one after another: nothing from idle, then a check, then a
// download begun while checking.
TEST_F(UpdateStateTest, ClearingThePromptOutsideReadyDoesNothing) {
  for (const auto& to : std::vector<std::function<void(Updates&)>>{
           [](Updates&) {}, [](Updates& u) { u.try_begin_check(); },
           [](Updates& u) { u.set_downloading("1.0.0"); }}) {
    off_main([&] { to(updates()); });
    const auto sent = events().size();
    const auto shown = current_update_status(app());
    off_main([&] { updates().clear_prompt(); });
    EXPECT_EQ(events().size(), sent);
    EXPECT_EQ(current_update_status(app()), shown);
  }
  // An empty installer buffer is enough to reach the ready state.
  off_main([&] { updates().set_ready(record_of("1.0.0"), {}); });
  const auto sent = events().size();
  off_main([&] { updates().clear_prompt(); });
  EXPECT_EQ(events().size(), sent);
  // Clearing the prompt while ready sends no event either, and the status still reads ready 1.0.0.
  EXPECT_EQ(current_update_status(app()), (UpdateStatus{"ready", "1.0.0"}));
}

TEST_F(UpdateStateTest, TheCommandAnswersNoneBeforeTheMenuExists) {
  // Started with these arguments, the app has no Updates state yet, as the next line checks.
  ASSERT_TRUE(start({"pelmor"}, false));
  EXPECT_EQ(framework::find_app_state<Updates>(app()), nullptr);
  EXPECT_EQ(current_update_status(app()), UpdateStatus{});
  ASSERT_TRUE(create_main_window(app()));
  auto answer = driver->call_command({.name = "update_state"});
  ASSERT_TRUE(answer.get());
  // After the main window exists, the command still answers state none with a null version.
  EXPECT_EQ(*answer.get(),
            (framework::headless::CommandAnswer{true, R"({"state":"none","version":null})"}));
}

TEST_F(UpdateStateTest, TheCommandAnswersTheCurrentStateWithoutAnEvent) {
  load_web_app();
  off_main([&] { updates().set_downloading("1.2.3"); });
  const auto sent = events().size();
  auto answer = driver->call_command({.name = "update_state", .origin = framework::LocalOrigin{}});
  ASSERT_TRUE(answer.get());
  EXPECT_EQ(*answer.get(), (framework::headless::CommandAnswer{
                               true, R"({"state":"downloading","version":"1.2.3"})"}));
  // Answering the command reads the state without sending an event.
  EXPECT_EQ(events().size(), sent);
}

TEST_F(UpdateStateTest, ConcurrentChangesEndShowingTheStateSetLast) {
  load_web_app();
  // Many short contests: the threads start together, so their last refreshes overlap.
  constexpr int CONTESTS = 100;
  // Each contest adds ROUNDS transitions from one thread and 2 * ROUNDS from the other: 3 + 6 = 9
  // events.
  constexpr int ROUNDS = 3;
  std::size_t sent = 0;
  for (int contest = 0; contest < CONTESTS; ++contest) {
    SCOPED_TRACE("contest " + std::to_string(contest));
    // Both threads block on the latch until the other arrives, so their calls overlap.
    std::latch start(2);
    std::atomic<int> finished = 0;
    const std::string version = "1.0." + std::to_string(contest);
    std::thread downloading([&] {
      start.arrive_and_wait();
      for (int i = 0; i < ROUNDS; ++i) updates().set_downloading(version);
      ++finished;
    });
    std::thread idling([&] {
      start.arrive_and_wait();
      // Ends on set_idle, so the state set last is Idle or the download.
      for (int i = 0; i < ROUNDS; ++i) {
        updates().try_begin_check();
        updates().set_idle();
      }
      ++finished;
    });
    // The main loop is served while the threads run; they are joined only after both have counted
    // themselves finished.
    serve_main_until([&] { return finished.load() == 2; });
    downloading.join();
    idling.join();
    // Lets pending work finish before the state and events are read.
    driver->run_until_idle();

    // The idling thread's last call is set_idle, so the state is Idle unless a set_downloading
    // came after it; Checking cannot be last.
    const auto last = current_update_status(app());
    const auto seen = events();
    // Refused checks count too, since each call sends one event.
    ASSERT_EQ(seen.size(), sent + 3 * ROUNDS);  // one event for every transition
    sent = seen.size();
    // The last event sent must match the final state, so events arrive in the order the changes
    // were made.
    ASSERT_EQ(seen.back(), shown_status(app()));
    if (last.state == "downloading") {
      // The version differs in each contest, so a stale version left from an earlier contest would
      // fail here.
      ASSERT_EQ(seen.back(), R"({"state":"downloading","version":")" + version + "\"}");
      ASSERT_EQ(last.version, version);
      ASSERT_EQ(item().text, "Downloading Pelmor " + version + "\u2026");
      ASSERT_FALSE(item().enabled);
    } else {
      ASSERT_EQ(seen.back(), NO_UPDATE);
      ASSERT_EQ(item().text, "Check for Updates\u2026");
      ASSERT_TRUE(item().enabled);
    }
  }
}

TEST(UpdateMenuView, CheckingLooksLikeIdleToThePageButNotInTheMenu) {
  // During a check the page sees the same status as when idle, which is why the table expects
  // NO_UPDATE while checking. The menu shows its own checking text and is disabled.
  EXPECT_EQ(Updates::status_json(update_state::Checking{}),
            Updates::status_json(update_state::Idle{}));
  EXPECT_NE(update_menu_view(update_state::Checking{}), update_menu_view(update_state::Idle{}));
}

}  // namespace
}  // namespace pelmor::test
