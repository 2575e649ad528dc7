// The runtime of a running program: thread pools on the real clock.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/run_job.hpp"
#include "core/thread_pool.hpp"

namespace framework {

namespace {

// Blocking jobs wait on people and disks; they get many more threads than there are cores.
constexpr std::size_t BLOCKING_WORKERS = 64;
// How long the end of the program waits for work that is running (not sleeping) to finish.
constexpr auto SHUTDOWN_GRACE = std::chrono::seconds(5);

class ThreadRuntime final : public Runtime {
 public:
  explicit ThreadRuntime(unsigned task_workers)
      : state_(std::make_shared<State>()),
        tasks_(task_workers ? task_workers : std::max(4u, std::thread::hardware_concurrency())),
        blocking_(BLOCKING_WORKERS) {}
  ~ThreadRuntime() override { shutdown(); }

  void spawn_task(Job job) override { tasks_.submit(counted(std::move(job))); }
  void spawn_blocking_job(Job job) override { blocking_.submit(counted(std::move(job))); }
  // Detached: the end of the program waits for it as for the pools' running work, no longer.
  void spawn_thread(Job job) override {
    {
      // Counted before it starts, so that a shutdown meanwhile waits for it.
      std::lock_guard lock(state_->mutex);
      if (state_->stopping) return;
      ++state_->running;
    }
    std::thread([state = state_, job = std::move(job)]() mutable {
      run_job(job);
      ended(*state);
    }).detach();
  }

  // After shutdown a sleeper never wakes: like a task dropped at its next wait, it does no more
  // work (a periodic check does not spin), and its thread is left parked until the process ends.
  void sleep_for(Millis duration) override {
    auto state = state_;
    std::unique_lock lock(state->mutex);
    if (!state->stopping) state->changed.wait_for(lock, duration, [&] { return state->stopping; });
    if (!state->stopping) return;
    ++state->parked;
    state->changed.notify_all();
    state->changed.wait(lock, [] { return false; });
  }

  WallClock::time_point now() override { return WallClock::now(); }

  void shutdown() override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->stopping) return;
      state_->stopping = true;
    }
    state_->changed.notify_all();
    tasks_.close();
    blocking_.close();
    {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait_for(lock, SHUTDOWN_GRACE,
                               [this] { return state_->running == state_->parked; });
    }
    tasks_.stop();
    blocking_.stop();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::size_t running = 0;  // jobs started and not ended, parked ones included
    std::size_t parked = 0;
  };

  static void ended(State& state) {
    std::lock_guard lock(state.mutex);
    --state.running;
    // Only the end of the program waits for running work; sleepers need not wake.
    if (state.stopping) state.changed.notify_all();
  }

  Job counted(Job job) {
    return [state = state_, job = std::move(job)]() mutable {
      {
        std::lock_guard lock(state->mutex);
        ++state->running;
      }
      run_job(job);
      ended(*state);
    };
  }

  std::shared_ptr<State> state_;
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace

std::shared_ptr<Runtime> make_thread_runtime(unsigned task_workers) {
  return std::make_shared<ThreadRuntime>(task_workers);
}

}  // namespace framework
