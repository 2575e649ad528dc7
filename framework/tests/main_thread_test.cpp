// Jobs for the main thread: at once there, queued from elsewhere, refused once the loop ended.

#include <atomic>
#include <thread>

#include "test_app.hpp"

namespace framework::test {
namespace {

using MainThread = TestApp;

TEST_F(MainThread, PostOnTheMainThreadRunsBeforeItReturns) {
  ASSERT_TRUE(start());
  bool ran = false;
  // Posting from the main thread runs the job inline, so ran is already true when the call
  // returns.
  ASSERT_TRUE(post_to_main_thread(app(), [&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST_F(MainThread, PostFromAWorkerWaitsForTheLoop) {
  ASSERT_TRUE(start());
  std::atomic<std::thread::id> ran_on;
  std::thread worker([&] {
    ASSERT_TRUE(post_to_main_thread(app(), [&] { ran_on = std::this_thread::get_id(); }));
  });
  worker.join();
  // From a worker the job is only queued, so ran_on still holds the default id until the loop runs
  // it.
  EXPECT_EQ(ran_on.load(), std::thread::id());
  driver->run_until_idle();
  EXPECT_EQ(ran_on.load(), std::this_thread::get_id());
}

TEST_F(MainThread, PostsAfterTheLoopEndedFailAndDropTheJob) {
  ASSERT_TRUE(start());
  exit_app(app(), 0);
  driver->run_until_idle();
  ASSERT_TRUE(driver->ended());

  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  // Once the loop has ended the post is refused and the job is destroyed unrun. That releases
  // held, which is why watch is expired.
  auto posted = post_to_main_thread(app(), [&ran, held = std::move(held)] { ran = true; });
  EXPECT_FALSE(posted);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

TEST_F(MainThread, WaitingFormBlocksTheWorkerUntilTheMainThreadAnswers) {
  ASSERT_TRUE(start());
  std::atomic<bool> returned = false;
  std::optional<Result<int>> answer;
  std::thread worker([&] {
    answer = run_on_main_thread<int>(app(), [] { return Result<int>(42); });
    returned = true;
  });
  // The pause gives the worker time to reach run_on_main_thread, so the check shows it blocked
  // rather than not yet started.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);
  while (!returned) driver->run_until_idle();
  worker.join();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, 42);
}

TEST_F(MainThread, WaitingFormFailsWhenTheLoopEndsFirst) {
  ASSERT_TRUE(start());
  std::optional<Result<int>> answer;
  std::atomic<bool> ran = false;
  std::thread worker([&] {
    answer = run_on_main_thread<int>(app(), [&] {
      ran = true;
      return Result<int>(1);
    });
  });
  // Whether the job was queued before the loop ended or is refused after, it never runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  exit_app(app(), 3);
  driver->run_until_idle();
  worker.join();
  ASSERT_TRUE(answer);
  // The worker is released with an error instead of waiting forever, and the exit code is the one
  // passed to exit_app.
  EXPECT_FALSE(*answer);
  EXPECT_FALSE(ran);
  EXPECT_EQ(driver->exit_code(), 3);
}

TEST_F(MainThread, ExitWhileATaskWaitsForTheMainThreadEndsTheLoop) {
  ASSERT_TRUE(start());
  auto window = open(window_spec("main"));
  std::atomic<bool> asked = false;
  spawn_task(app(), [window, &asked] {
    exit_app(window.app(), 3);
    (void)window_theme(window);
    asked = true;
  });
  driver->run_until_idle();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(driver->ended());
  EXPECT_EQ(driver->exit_code(), 3);
}

TEST_F(MainThread, TimedWorkReachesTheMainThreadAsTheClockAdvances) {
  ASSERT_TRUE(start());
  auto window = open(window_spec("main"));
  spawn_task(app(), [window] {
    // This sleep uses the app's virtual clock, which moves only when driver->advance is called.
    sleep_for(window.app(), std::chrono::seconds(30));
    (void)post_to_main_thread(window.app(), [window] { (void)run_page_script(window, "tick()"); });
  });
  // 29 of the 30 seconds pass with no script run; the last second makes the task post tick().
  driver->advance(std::chrono::seconds(29));
  EXPECT_TRUE(driver->window("main")->scripts_run.empty());
  driver->advance(std::chrono::seconds(1));
  EXPECT_EQ(driver->window("main")->scripts_run, std::vector<std::string>{"tick()"});
}

}  // namespace
}  // namespace framework::test
