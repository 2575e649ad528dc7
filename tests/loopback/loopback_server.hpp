#pragma once

// An HTTP server on a free loopback port, serving on a thread of its own until it is destroyed.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "serving_thread.hpp"

namespace test_loopback {

class LoopbackServer {
 public:
  LoopbackServer() { serving_.start(server); }
  ~LoopbackServer() {
    release();
    serving_.stop();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return serving_.port(); }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }
  // Holds the calling handler until `release` (or for a minute at most), as a stalled server.
  void stall() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  httplib::Server server;

 private:
  ServingThread serving_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

}  // namespace test_loopback
