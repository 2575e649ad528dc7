#include "core/thread_pool.hpp"

#include <utility>

namespace framework {

ThreadPool::ThreadPool(std::size_t max_workers) : max_workers_(max_workers ? max_workers : 1) {}

ThreadPool::~ThreadPool() {
  stop();
}

void ThreadPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && workers_.size() < max_workers_)
      workers_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

void ThreadPool::stop() {
  std::deque<Job> dropped;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    workers.swap(workers_);
  }
  wake_.notify_all();
  dropped.clear();
  // The application stops its runtime from the main thread, never from a worker.
  for (auto& worker : workers) worker.join();
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace framework
