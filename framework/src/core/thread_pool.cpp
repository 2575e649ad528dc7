/*
 * A thread pool that starts workers only when they are needed and stops them in two steps.
 * `submit` queues a job and starts a thread when queued jobs outnumber idle workers, up to
 * `max_workers_`. Each thread runs `work`, which takes jobs from the shared deque under the shared
 * mutex. Every thread holds its own `shared_ptr` to `Shared`, so the queue and mutex outlive the
 * pool for a worker that is detached. `close` sets `stopping` and empties the queue, which
 * releases the idle workers; `stop` then joins the workers that are not inside a job and detaches
 * the rest.
 */
#include "core/thread_pool.hpp"

#include <utility>

#include "core/run_job.hpp"

namespace framework {

// A `max_workers` of zero becomes 1, so every submitted job still gets a thread.
ThreadPool::ThreadPool(std::size_t max_workers)
    : max_workers_(max_workers ? max_workers : 1), shared_(std::make_shared<Shared>()) {}

ThreadPool::~ThreadPool() {
  stop();
}

void ThreadPool::submit(Job job) {
  auto& shared = *shared_;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.stopping) return;
    shared.jobs.push_back(std::move(job));
    // Example: with one idle worker and one queued job, 1 < 1 is false and no thread starts; a
    // second queued job makes it 1 < 2, and a worker is added.
    if (shared.idle < shared.jobs.size() && shared.workers.size() < max_workers_) {
      auto worker = std::make_shared<Worker>();
      worker->thread = std::thread([shared = shared_, worker] { work(shared, *worker); });
      shared.workers.push_back(std::move(worker));
    }
  }
  shared.wake.notify_one();
}

void ThreadPool::close() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    // The jobs that never started are destroyed when `dropped` leaves scope, after the mutex is
    // released.
    dropped.swap(shared_->jobs);
  }
  shared_->wake.notify_all();
}

void ThreadPool::stop() {
  close();
  std::vector<std::shared_ptr<Worker>> workers;
  {
    std::lock_guard lock(shared_->mutex);
    workers.swap(shared_->workers);
  }
  for (auto& worker : workers) {
    bool in_job;
    {
      std::lock_guard lock(shared_->mutex);
      in_job = worker->in_job;
    }
    // The application stops its runtime from the main thread, never from a worker.
    if (in_job)
      worker->thread.detach();
    else
      worker->thread.join();
  }
}

void ThreadPool::work(const std::shared_ptr<Shared>& shared, Worker& self) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    // The worker counts as idle before it waits, so a concurrent `submit` sees it and does not
    // start a needless thread.
    ++shared->idle;
    shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
    --shared->idle;
    // `stopping` is checked before the queue, so the worker returns even if jobs are still queued.
    if (shared->stopping) return;
    Job job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    // `in_job` is written only under the mutex, and `stop` reads it there to choose between join
    // and detach.
    self.in_job = true;
    lock.unlock();
    run_job(job);
    lock.lock();
    self.in_job = false;
  }
}

}  // namespace framework
