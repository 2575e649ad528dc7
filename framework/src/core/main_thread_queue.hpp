#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/error.hpp"
#include "framework/tasks.hpp"

namespace framework {

// The jobs waiting for the main thread. Once the loop has ended, posts fail and queued jobs are
// handed back to be dropped, so nothing they hold outlives the application.
class MainThreadQueue {
 public:
  // `wake` is called on the posting thread after a job was queued.
  explicit MainThreadQueue(std::function<void()> wake);

  void set_main_thread(std::thread::id id) { main_.store(id); }
  bool on_main_thread() const { return main_.load() == std::this_thread::get_id(); }

  // Runs at once on the main thread, else queues.
  Result<void> post(Job job);
  // Always queues, also on the main thread: the job runs after the current one.
  Result<void> enqueue(Job job);
  // Runs `job` on the main thread and returns once it ran there, or fails when the loop ended
  // first.
  Result<void> run_and_wait(const Job& job);

  // Main thread: runs the jobs queued before the call; later ones wait for the next call.
  void run_queued();
  // Main thread: takes the queued jobs out, to run later than what comes next.
  std::deque<Job> take_queued();
  // Main thread: queues `jobs` before those queued now, in their order; drops them once the loop
  // has ended.
  void put_back_first(std::deque<Job> jobs);
  bool has_jobs() const;

  // Main thread: refuses every later post, wakes the waiters and hands back the queued jobs.
  std::deque<Job> end();
  bool ended() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<Job> jobs_;
  bool ended_ = false;
  std::atomic<std::thread::id> main_;
  std::function<void()> wake_;
};

}  // namespace framework
