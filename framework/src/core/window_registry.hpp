#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/window.hpp"

namespace framework {

// An open window as the core keeps it: the spec it was opened with, with its handlers. Only the
// window-event handler changes afterwards, under the registry's lock.
struct WindowEntry {
  PageWindowSpec spec;
};

// The open windows by label, in the order they were opened; any thread may look.
class WindowRegistry {
 public:
  // False when the label is taken.
  bool add(std::shared_ptr<WindowEntry> entry);
  std::shared_ptr<WindowEntry> find(std::string_view label) const;
  std::shared_ptr<WindowEntry> remove(std::string_view label);
  std::vector<std::string> labels() const;
  // Drops every window, outside the lock.
  void clear();

  bool set_event_handler(std::string_view label, WindowEventHandler handler);
  WindowEventHandler event_handler(const WindowEntry& entry) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<WindowEntry>> entries_;
};

}  // namespace framework
