/*
 * Hands jobs from any thread to the main thread. Posting threads append to the deque under the
 * mutex and then call the wake callback; the main thread drains the deque with run_queued.
 * run_and_wait blocks its caller on the condition variable until the job ran or end() marked the
 * queue ended. end() refuses later posts, releases the waiters and returns the queued jobs.
 */
#include "core/main_thread_queue.hpp"

#include <iterator>
#include <memory>
#include <utility>

namespace framework {

namespace {
constexpr const char* LOOP_ENDED = "the event loop has ended";
}

MainThreadQueue::MainThreadQueue(std::function<void()> wake)
    : main_(std::this_thread::get_id()), wake_(std::move(wake)) {}

Result<void> MainThreadQueue::post(Job job) {
  if (on_main_thread()) {
    if (ended()) return fail(LOOP_ENDED);
    job();
    return {};
  }
  return enqueue(std::move(job));
}

Result<void> MainThreadQueue::enqueue(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return fail(LOOP_ENDED);
    jobs_.push_back(std::move(job));
  }
  // Called after the lock is released, so the wake callback never runs while the mutex is held.
  wake_();
  return {};
}

Result<void> MainThreadQueue::run_and_wait(const Job& job) {
  if (on_main_thread()) {
    if (ended()) return fail(LOOP_ENDED);
    job();
    return {};
  }
  // The flag lives on this stack: the queued job only touches it under the lock, and it is
  // dropped unrun (never run late) when the loop ends first.
  bool done = false;
  auto queued = enqueue([this, &job, &done] {
    job();
    {
      std::lock_guard lock(mutex_);
      done = true;
    }
    answered_.notify_all();
  });
  if (!queued) return queued;
  std::unique_lock lock(mutex_);
  // ended_ also ends the wait, so the caller does not block for ever when end() drops this job
  // before it runs.
  answered_.wait(lock, [&] { return done || ended_; });
  if (done) return {};
  return fail(LOOP_ENDED);
}

void MainThreadQueue::run_queued() {
  std::size_t count;
  {
    std::lock_guard lock(mutex_);
    // Counting first bounds the loop: jobs queued by the jobs run here wait for the next call, and
    // the main thread gets back to its loop.
    count = jobs_.size();
  }
  for (; count > 0; --count) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (ended_ || jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

std::deque<Job> MainThreadQueue::take_queued() {
  std::deque<Job> taken;
  std::lock_guard lock(mutex_);
  taken.swap(jobs_);
  return taken;
}

void MainThreadQueue::put_back_first(std::deque<Job> jobs) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;  // the jobs go when this call returns, outside the lock
    jobs.insert(jobs.end(), std::make_move_iterator(jobs_.begin()),
                std::make_move_iterator(jobs_.end()));
    jobs_.swap(jobs);
  }
}

bool MainThreadQueue::has_jobs() const {
  std::lock_guard lock(mutex_);
  return !jobs_.empty();
}

std::deque<Job> MainThreadQueue::end() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(jobs_);
  }
  answered_.notify_all();
  return dropped;
}

bool MainThreadQueue::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace framework
