#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace framework {

using Job = std::function<void()>;
using Millis = std::chrono::milliseconds;
using WallClock = std::chrono::system_clock;

// The task runtime: an asynchronous pool for tasks, a separate pool for blocking jobs, sleeping
// and the wall clock. Everything that waits or reads the time goes through one Runtime so that
// tests can run on virtual time.
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void spawn_task(Job job) = 0;
  virtual void spawn_blocking_job(Job job) = 0;
  // Runs `job` on a thread started for it alone, for a service that answers each request on a
  // thread of its own rather than behind the pools' queues. Counted like the pools' work.
  virtual void spawn_thread(Job job) = 0;
  // Blocks the calling worker for the given time (real or virtual).
  virtual void sleep_for(Millis duration) = 0;
  virtual WallClock::time_point now() = 0;
  // Stops taking work: jobs not yet started are dropped, and the call waits for running work to
  // end. A sleeper never resumes, as if its task were dropped at that wait: a periodic task does
  // no more rounds, and its thread stays parked until the process ends. The application calls it
  // when its event loop has ended.
  virtual void shutdown() = 0;
};

// Thread pools on the real clock; `task_workers` of 0 picks the number of cores.
std::shared_ptr<Runtime> make_thread_runtime(unsigned task_workers = 0);

// A runtime on virtual time for tests: tasks and jobs run on real threads (one each), but
// `sleep_for` waits until `advance` moves the virtual clock past the sleeper's deadline. Sleepers
// wake one at a time in deadline order, each running until it sleeps again or ends before the next
// wakes.
class VirtualRuntime : public Runtime {
 public:
  explicit VirtualRuntime(WallClock::time_point start = WallClock::time_point{});
  ~VirtualRuntime() override;
  void spawn_task(Job job) override;
  void spawn_blocking_job(Job job) override;
  void spawn_thread(Job job) override;
  void sleep_for(Millis duration) override;
  WallClock::time_point now() override;
  void shutdown() override;

  // Moves the clock forward by `duration`, waking due sleepers in order; `pump` as for `settle`.
  void advance(Millis duration, const std::function<void()>& pump = {});
  // Waits until every spawned task or job has ended or sleeps; `pump` (when set) is called
  // while waiting so a test's main thread can serve jobs posted to it. Work blocked on anything
  // else than the main thread or virtual time keeps it waiting.
  void settle(const std::function<void()>& pump = {});

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with parked sleepers
};

}  // namespace framework
