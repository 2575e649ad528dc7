// Named application events with JSON text payloads.

#include <mutex>
#include <utility>
#include <vector>

#include "core/app_core.hpp"

namespace framework {

// Returns 0 once the core has finished, with nothing stored; ids otherwise start at 1, so 0 never
// names a listener.
std::uint64_t listen_app_event(const AppRef& app, std::string name, EventListener listener) {
  return app.core().listen(std::move(name), std::move(listener));
}

void emit_app_event(const AppRef& app, std::string_view name, std::string payload) {
  app.core().emit(name, std::move(payload));
}

std::uint64_t AppCore::listen(std::string name, EventListener listener) {
  std::lock_guard lock(mutex_);
  if (finished_.load()) return 0;
  auto id = next_listener_++;
  listeners_[std::move(name)].emplace_back(id, std::move(listener));
  return id;
}

// The post's result is discarded, so an emit after finish is silently dropped. The listeners are
// copied under the lock and called outside it, so a listener may call listen without blocking on
// mutex_.
void AppCore::emit(std::string_view name, std::string payload) {
  (void)main_thread_.post([this, name = std::string(name), payload = std::move(payload)] {
    std::vector<EventListener> listeners;
    {
      std::lock_guard lock(mutex_);
      auto found = listeners_.find(name);
      if (found == listeners_.end()) return;
      for (const auto& [id, listener] : found->second) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) listener(payload);
  });
}

}  // namespace framework
