// Windows whose page's process ends under them bring the page back by themselves.

#include "lib/lost_page.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <vector>

#include "compose/compose.hpp"
#include "config/origin.hpp"
#include "shell_app.hpp"

namespace pelmor::test {
namespace {

using namespace std::chrono_literals;

TEST(PageLosses, WaitsDoubleWhileLossesKeepComingAndStartOverAfterAQuietSpell) {
  struct Loss {
    framework::Millis after;  // the one before
    framework::Millis wait;
  };
  const std::vector<Loss> losses = {
      {0ms, 0ms},        // the first comes back at once
      {200ms, 1000ms},   // ... one that follows soon after, a second later
      {1500ms, 2000ms},  // ... and each after that twice as late
      {10s, 4000ms},    {30s, 8000ms},       {5s, 16000ms},
      {20s, 32000ms},   {40s, 60000ms},                    // up to a minute
      {70s, 60000ms},   {119999ms, 60000ms}, {120s, 0ms},  // two quiet minutes: at once again
      {1s, 1000ms},
  };
  PageLosses record;
  framework::WallClock::time_point now{};
  for (std::size_t i = 0; i < losses.size(); ++i) {
    now += losses[i].after;
    EXPECT_EQ(wait_after_loss(record, now), losses[i].wait) << "loss " << i;
  }
}

class LostPage : public ShellApp {
 protected:
  std::string lose(std::string_view label, framework::PageProcessLoss loss) {
    testing::internal::CaptureStderr();
    driver->lose_page_process(label, loss);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(LostPage, TheWebAppComesBackAtOnceThenEverLaterAndARouteWaitsForIt) {
  ASSERT_TRUE(start());
  load_web_app("/inbox");
  navigate_to(app(), "/first");
  ASSERT_EQ(scripts_run().size(), 1u);

  EXPECT_EQ(lose("main", framework::PageProcessLoss::Crashed),
            "pelmor: the window \"main\" lost its page: the web process crashed\n");
  EXPECT_EQ(main_window().reloads, 1);
  EXPECT_TRUE(compose().app_ready.load());  // the reload has finished

  // Soon lost again: the page comes back a second later, and a route waits for it rather than
  // going to the page that went.
  (void)lose("main", framework::PageProcessLoss::Crashed);
  EXPECT_FALSE(compose().app_ready.load());
  navigate_to(app(), "/second");
  EXPECT_EQ(scripts_run().size(), 1u);
  driver->advance(999ms);
  EXPECT_EQ(main_window().reloads, 1);
  driver->advance(1ms);
  EXPECT_EQ(main_window().reloads, 2);
  ASSERT_EQ(scripts_run().size(), 2u);
  EXPECT_EQ(scripts_run().back(), route_script("/second", app_origin()));

  (void)lose("main", framework::PageProcessLoss::Crashed);
  driver->advance(1999ms);
  EXPECT_EQ(main_window().reloads, 2);
  driver->advance(1ms);
  EXPECT_EQ(main_window().reloads, 3);
}

TEST_F(LostPage, TheAboutWindowShowsItsPageAgain) {
  ASSERT_TRUE(start());
  driver->select_menu("about");
  ASSERT_TRUE(driver->load_url("about", framework::local_page_url("about.html")));
  EXPECT_EQ(lose("about", framework::PageProcessLoss::MemoryLimit),
            "pelmor: the window \"about\" lost its page: the web process went over its memory "
            "limit\n");
  EXPECT_EQ(driver->window("about")->reloads, 1);
  EXPECT_EQ(driver->window("main")->reloads, 0);
}

}  // namespace
}  // namespace pelmor::test
