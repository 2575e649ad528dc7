/*
 * A mutex-guarded map from a type to one type-erased shared value. add keeps the first value, find
 * returns null for a type it does not hold, and clear empties the map by swapping it out.
 */
#include "core/state_registry.hpp"

#include <utility>

namespace framework {

bool StateRegistry::add(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  return values_.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(type);
  return found == values_.end() ? nullptr : found->second;
}

void StateRegistry::clear() {
  std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(values_);
  }
}

}  // namespace framework
