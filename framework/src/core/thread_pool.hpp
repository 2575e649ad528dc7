#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/tasks.hpp"

namespace framework {

// Worker threads started as work arrives, up to `max_workers`; idle ones wait for more.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Dropped once the pool has stopped.
  void submit(Job job);
  // Drops the jobs not started and waits for the running ones.
  void stop();

 private:
  void work();

  const std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace framework
