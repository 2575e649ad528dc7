// The task runtimes: virtual time wakes sleepers in deadline order; real pools run and stop.

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "framework/commands.hpp"
#include "framework/tasks.hpp"

namespace framework {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Collects entries under a mutex because jobs on worker threads add to it while the test thread
// reads; entries() returns a copy, so a caller can inspect it without holding the lock.
class Log {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

TEST(VirtualTime, SleepersWakeInDeadlineOrderAndOnlyWhenDue) {
  VirtualRuntime runtime;
  Log log;
  auto start = runtime.now();
  // The inner lambda captures name, the two sleeps and start by value because this outer lambda's
  // parameters end when it returns; only runtime and log, which outlive every job, are captured by
  // reference.
  auto sleeper = [&](std::string name, Millis first, Millis second) {
    return [&runtime, &log, start, name, first, second] {
      runtime.sleep_for(first);
      log.add(name + "@" + std::to_string((runtime.now() - start) / 1ms));
      runtime.sleep_for(second);
      log.add(name + "@" + std::to_string((runtime.now() - start) / 1ms));
    };
  };
  runtime.spawn_task(sleeper("a", 30ms, 5ms));
  runtime.spawn_blocking_job(sleeper("b", 10ms, 10ms));
  // Letting a and b reach their first sleeps before c is spawned puts b's 10ms sleep ahead of c's,
  // and that fixes the b-before-c order at their shared 10ms deadline.
  runtime.settle();
  runtime.spawn_task(sleeper("c", 10ms, 100ms));

  // Stops 1ms short of the earliest deadlines, b's and c's at 10ms, so nothing may have woken yet.
  runtime.advance(9ms);
  EXPECT_TRUE(log.entries().empty());
  // Brings the clock to 35ms: b wakes at 10 and sleeps to 20, c wakes at 10 and sleeps to 110, b
  // wakes at 20 and ends, a wakes at 30 and sleeps to 35, then a wakes at 35.
  runtime.advance(26ms);
  // Equal deadlines wake in the order they went to sleep; each wake runs to its next sleep first.
  EXPECT_THAT(log.entries(), ElementsAre("b@10", "c@10", "b@20", "a@30", "a@35"));
  EXPECT_EQ(runtime.now() - start, 35ms);
  // Passes c's last deadline at 110ms, so c logs once more and finishes.
  runtime.advance(1h);
  EXPECT_EQ(log.entries().back(), "c@110");
}

// The task blocks on a future that only the main thread can fulfil, so settle must run its
// callback on the calling thread while it waits; answered keeps set_value to one call, since a
// second would throw.
TEST(VirtualTime, SettleServesTheMainThreadWhileWaiting) {
  VirtualRuntime runtime;
  std::promise<int> from_main;
  std::atomic<bool> asked = false;
  std::atomic<int> got = 0;
  runtime.spawn_task([&] {
    asked = true;
    got = from_main.get_future().get();
  });
  bool answered = false;
  runtime.settle([&] {
    if (asked && !answered) {
      answered = true;
      from_main.set_value(5);
    }
  });
  EXPECT_EQ(got, 5);
}

TEST(VirtualTime, ShutdownParksSleepersAndDropsLaterWork) {
  VirtualRuntime runtime;
  std::atomic<int> rounds = 0;
  runtime.spawn_task([&] {
    for (;;) {
      runtime.sleep_for(1h);
      ++rounds;
    }
  });
  runtime.advance(2h);
  // Deadlines at 1h and 2h have both passed, so the loop has counted twice and is asleep until 3h.
  EXPECT_EQ(rounds, 2);
  runtime.shutdown();
  EXPECT_EQ(rounds, 2);
  auto held = std::make_shared<int>();
  std::weak_ptr<int> watch = held;
  // After shutdown the job is dropped rather than run, and the expired weak_ptr shows its captured
  // pointer was released by the time spawn_task returned.
  runtime.spawn_task([held = std::move(held)] {});
  EXPECT_TRUE(watch.expired());
}

// Each case pairs a runtime factory with a spawn method called through a member pointer; the
// thread runtime has one worker, so the job that follows the throwing one proves that worker
// survived.
TEST(Runtimes, AJobThatThrowsEndsAsAFailedJobAndTheWorkGoesOn) {
  using Spawn = void (Runtime::*)(Job);
  struct Case {
    std::string name;
    std::function<std::shared_ptr<Runtime>()> make;
    Spawn spawn;
  };
  const auto threads = [] { return make_thread_runtime(1); };
  const auto virtual_time = [] { return std::make_shared<VirtualRuntime>(); };
  const Case cases[] = {
      {"pool task", threads, &Runtime::spawn_task},
      {"pool blocking job", threads, &Runtime::spawn_blocking_job},
      {"thread of its own", threads, &Runtime::spawn_thread},
      {"virtual task", virtual_time, &Runtime::spawn_task},
      {"virtual thread of its own", virtual_time, &Runtime::spawn_thread},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh runtime for each case keeps a failure in one case from affecting the next.
    auto runtime = c.make();
    std::promise<std::pair<bool, std::string>> answer;
    // The job holds the only reply of a command and throws before it answers.
    ((*runtime).*c.spawn)([reply = CommandReply([&](bool ok, std::string text) {
                             answer.set_value({ok, std::move(text)});
                           })] { throw std::runtime_error("out of luck"); });
    // Blocks until the reply is destroyed along with the thrown job, which answers false with this
    // fixed text.
    EXPECT_EQ(answer.get_future().get(),
              (std::pair<bool, std::string>{false, "the command ended without an answer"}));
    // The one worker is still there, and the end of the runtime does not wait for the failed job.
    std::promise<void> ran;
    ((*runtime).*c.spawn)([&] { ran.set_value(); });
    ran.get_future().get();
    runtime->shutdown();
  }
}

TEST(ThreadRuntime, RunsTasksAndBlockingJobsOnWorkers) {
  auto runtime = make_thread_runtime(2);
  std::promise<std::thread::id> task, job;
  runtime->spawn_task([&] { task.set_value(std::this_thread::get_id()); });
  runtime->spawn_blocking_job([&] { job.set_value(std::this_thread::get_id()); });
  EXPECT_NE(task.get_future().get(), std::this_thread::get_id());
  EXPECT_NE(job.get_future().get(), std::this_thread::get_id());
}

TEST(ThreadRuntime, ShutdownWaitsForRunningWorkAndParksSleepers) {
  auto runtime = make_thread_runtime(2);
  std::promise<void> sleeping, working;
  std::atomic<bool> woke = false, worked = false;
  runtime->spawn_task([&] {
    sleeping.set_value();
    runtime->sleep_for(24h);
    woke = true;
  });
  runtime->spawn_blocking_job([&] {
    working.set_value();
    std::this_thread::sleep_for(30ms);
    worked = true;
  });
  // Waiting until both jobs have started means shutdown meets them while they run instead of
  // dropping them unstarted.
  sleeping.get_future().wait();
  working.get_future().wait();
  runtime->shutdown();
  EXPECT_TRUE(worked);
  // A sleeper never resumes, so a periodic task cannot run on after the end.
  EXPECT_FALSE(woke);
  runtime->spawn_task([&] { woke = true; });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(woke);
}

TEST(ThreadRuntime, AThreadOfItsOwnRunsWhileThePoolsAreBusyAndIsWaitedFor) {
  auto runtime = make_thread_runtime(1);
  std::promise<void> release;
  // Shared so the copy captured by value in the task stays valid while the test keeps its own.
  auto released = release.get_future().share();
  runtime->spawn_task([released] { released.wait(); });  // the only task worker is taken
  std::atomic<bool> ended = false;
  std::promise<std::thread::id> started;
  runtime->spawn_thread([&] {
    started.set_value(std::this_thread::get_id());
    std::this_thread::sleep_for(30ms);
    ended = true;
  });
  auto id = started.get_future();
  // The 20s bound turns a thread that never starts into a failure instead of a hang.
  ASSERT_EQ(id.wait_for(20s), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
  // Releasing the blocked task first, because shutdown waits for running work.
  release.set_value();
  runtime->shutdown();
  EXPECT_TRUE(ended);
  std::atomic<bool> late = false;
  runtime->spawn_thread([&] { late = true; });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(late);
}

// On the thread runtime sleep_for blocks the caller on the steady clock, so at least 20ms really
// pass.
TEST(ThreadRuntime, SleepWaitsOnTheRealClock) {
  auto runtime = make_thread_runtime(1);
  auto before = std::chrono::steady_clock::now();
  runtime->sleep_for(20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
}

}  // namespace
}  // namespace framework
