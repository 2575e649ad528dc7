#pragma once

// A stand-in for the desktop's settings portal on the test's session bus: it answers the
// appearance's "color-scheme" (0 no preference, 1 dark, 2 light) from a thread of its own.

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace e2e {

class StandInPortal {
 public:
  explicit StandInPortal(std::uint32_t colour_scheme);
  ~StandInPortal();
  StandInPortal(const StandInPortal&) = delete;
  StandInPortal& operator=(const StandInPortal&) = delete;

  // Whether it owns the portal's name on the bus.
  bool serving() const { return serving_; }

 private:
  void serve();

  std::uint32_t colour_scheme_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable settled_;
  bool done_ = false;  // the name was acquired or lost
  bool serving_ = false;
};

}  // namespace e2e
