#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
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
  // Takes no more jobs and drops those not started; running ones go on.
  void close();
  // Closes, then ends the idle workers. A worker still inside a job is left to finish it on its
  // own: the caller decides how long to wait for running jobs before this.
  void stop();

 private:
  struct Worker {
    std::thread thread;
    bool in_job = false;
  };
  // Shared with the workers, so a worker left inside a job outlives the pool safely.
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::vector<std::shared_ptr<Worker>> workers;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void work(const std::shared_ptr<Shared>& shared, Worker& self);

  const std::size_t max_workers_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace framework
