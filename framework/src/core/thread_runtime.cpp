// The runtime of a running program: thread pools on the real clock.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/thread_pool.hpp"

namespace framework {

namespace {

// Blocking jobs wait on people and disks; they get many more threads than there are cores.
constexpr std::size_t BLOCKING_WORKERS = 64;

class ThreadRuntime final : public Runtime {
 public:
  explicit ThreadRuntime(unsigned task_workers)
      : tasks_(task_workers ? task_workers : std::max(4u, std::thread::hardware_concurrency())),
        blocking_(BLOCKING_WORKERS) {}
  ~ThreadRuntime() override { shutdown(); }

  void spawn_task(Job job) override { tasks_.submit(std::move(job)); }
  void spawn_blocking_job(Job job) override { blocking_.submit(std::move(job)); }

  void sleep_for(Millis duration) override {
    std::unique_lock lock(mutex_);
    sleepers_.wait_for(lock, duration, [this] { return stopping_; });
  }

  WallClock::time_point now() override { return WallClock::now(); }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    sleepers_.notify_all();
    tasks_.stop();
    blocking_.stop();
  }

 private:
  std::mutex mutex_;
  std::condition_variable sleepers_;
  bool stopping_ = false;
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace

std::shared_ptr<Runtime> make_thread_runtime(unsigned task_workers) {
  return std::make_shared<ThreadRuntime>(task_workers);
}

}  // namespace framework
