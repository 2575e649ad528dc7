/*
 * A registry of open windows: a vector of shared entries in the order they were added, guarded by
 * one mutex that every method takes. Lookups hand out `shared_ptr` copies, so a caller keeps a
 * valid entry even after `remove` takes it out. `add` refuses a duplicate label, which keeps
 * labels unique. Handlers leave the lock as copies, and old values are destroyed outside it.
 */
#include "core/window_registry.hpp"

#include <algorithm>
#include <utility>

namespace framework {

namespace {
auto by_label(std::string_view label) {
  return [label](const std::shared_ptr<WindowEntry>& entry) { return entry->spec.label == label; };
}
}  // namespace

bool WindowRegistry::add(std::shared_ptr<WindowEntry> entry) {
  std::lock_guard lock(mutex_);
  // With a duplicate label nothing is stored, and the caller still holds `entry`.
  if (std::ranges::any_of(entries_, by_label(entry->spec.label))) return false;
  entries_.push_back(std::move(entry));
  return true;
}

std::shared_ptr<WindowEntry> WindowRegistry::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find_if(entries_, by_label(label));
  return found == entries_.end() ? nullptr : *found;
}

std::shared_ptr<WindowEntry> WindowRegistry::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find_if(entries_, by_label(label));
  if (found == entries_.end()) return nullptr;
  // The entry is moved out before the erase, so the caller receives the registry's own reference.
  auto entry = std::move(*found);
  entries_.erase(found);
  return entry;
}

std::vector<std::string> WindowRegistry::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& entry : entries_) labels.push_back(entry->spec.label);
  return labels;
}

void WindowRegistry::clear() {
  std::vector<std::shared_ptr<WindowEntry>> dropped;
  {
    std::lock_guard lock(mutex_);
    // The entries are destroyed when `dropped` leaves scope, after the lock. A destructor that
    // reaches back into the registry would otherwise block on the non-recursive mutex.
    dropped.swap(entries_);
  }
}

bool WindowRegistry::set_event_handler(std::string_view label, WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find_if(entries_, by_label(label));
  if (found == entries_.end()) return false;
  // The old handler ends up in the parameter, which is destroyed after the lock guard, so its
  // destructor runs outside the lock.
  std::swap((*found)->spec.window_event_handler, handler);
  return true;
}

WindowEventHandler WindowRegistry::event_handler(const WindowEntry& entry) const {
  std::lock_guard lock(mutex_);
  // A copy is returned, so the caller runs the handler without the lock, and a concurrent
  // `set_event_handler` cannot destroy it mid-call.
  return entry.spec.window_event_handler;
}

}  // namespace framework
