// The runtime of unit tests: real threads, virtual time.

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/run_job.hpp"
#include "framework/tasks.hpp"

namespace framework {

struct VirtualRuntime::State : std::enable_shared_from_this<State> {
  struct Worker {
    std::thread thread;
    bool ended = false;
  };

  std::mutex mutex;
  std::condition_variable changed;
  WallClock::time_point now;
  // Spawned work that has neither ended nor gone to sleep.
  std::size_t busy = 0;
  // Sleepers by (deadline, order of sleeping) -> their wake flag.
  std::map<std::pair<WallClock::time_point, std::uint64_t>, bool*> sleepers;
  std::uint64_t next_sleeper = 0;
  bool stopping = false;
  std::vector<std::shared_ptr<Worker>> workers;

  void spawn(Job job) {
    std::unique_lock lock(mutex);
    if (stopping) {
      lock.unlock();
      return;  // the job is dropped here, outside the lock
    }
    ++busy;
    auto worker = std::make_shared<Worker>();
    worker->thread =
        std::thread([self = shared_from_this(), worker, job = std::move(job)]() mutable {
          run_job(job);
          {
            std::lock_guard done(self->mutex);
            --self->busy;
            worker->ended = true;
          }
          self->changed.notify_all();
        });
    workers.push_back(std::move(worker));
  }
};

VirtualRuntime::VirtualRuntime(WallClock::time_point start) : state_(std::make_shared<State>()) {
  state_->now = start;
}

VirtualRuntime::~VirtualRuntime() {
  shutdown();
}

void VirtualRuntime::spawn_task(Job job) {
  state_->spawn(std::move(job));
}
void VirtualRuntime::spawn_blocking_job(Job job) {
  state_->spawn(std::move(job));
}
void VirtualRuntime::spawn_thread(Job job) {
  state_->spawn(std::move(job));
}

void VirtualRuntime::sleep_for(Millis duration) {
  if (duration <= Millis::zero()) return;
  auto state = state_;
  std::unique_lock lock(state->mutex);
  bool woken = false;
  if (!state->stopping) {
    auto key = std::make_pair(state->now + duration, state->next_sleeper++);
    state->sleepers.emplace(key, &woken);
    --state->busy;
    state->changed.notify_all();
    state->changed.wait(lock, [&] { return woken || state->stopping; });
    if (woken) return;
    state->sleepers.erase(key);
  } else {
    --state->busy;
    state->changed.notify_all();
  }
  // The runtime has stopped: this task never resumes.
  state->changed.wait(lock, [] { return false; });
}

WallClock::time_point VirtualRuntime::now() {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

void VirtualRuntime::shutdown() {
  std::vector<std::shared_ptr<State::Worker>> workers;
  {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    state_->changed.notify_all();
    // Running work ends or parks at its next sleep; work blocked on something else is left
    // behind after a while, so a test that forgot to release it fails instead of hanging.
    state_->changed.wait_for(lock, std::chrono::seconds(5), [this] { return state_->busy == 0; });
    workers.swap(state_->workers);
  }
  for (auto& worker : workers) {
    bool ended;
    {
      std::lock_guard lock(state_->mutex);
      ended = worker->ended;
    }
    if (ended)
      worker->thread.join();
    else
      worker->thread.detach();  // parked for good
  }
}

void VirtualRuntime::advance(Millis duration, const std::function<void()>& pump) {
  auto& state = *state_;
  // Work started before the call reaches its first sleep before the clock moves.
  settle(pump);
  WallClock::time_point target;
  {
    std::lock_guard lock(state.mutex);
    target = state.now + duration;
  }
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (state.stopping || state.sleepers.empty() || state.sleepers.begin()->first.first > target)
        break;
      auto first = state.sleepers.begin();
      state.now = first->first.first;
      *first->second = true;
      state.sleepers.erase(first);
      ++state.busy;
    }
    state.changed.notify_all();
    settle(pump);
  }
  std::lock_guard lock(state.mutex);
  if (state.now < target) state.now = target;
}

void VirtualRuntime::settle(const std::function<void()>& pump) {
  auto& state = *state_;
  std::unique_lock lock(state.mutex);
  while (state.busy > 0) {
    if (!pump) {
      state.changed.wait(lock, [&] { return state.busy == 0; });
      break;
    }
    lock.unlock();
    pump();
    lock.lock();
    // Work may be waiting for the main thread, which only `pump` serves: look again soon.
    state.changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return state.busy == 0; });
  }
}

}  // namespace framework
