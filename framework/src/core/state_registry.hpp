#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace framework {

// The application's objects by type, one per type.
class StateRegistry {
 public:
  // False when the type already has a value; the first one stays.
  bool add(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;
  // Drops every value, outside the lock: a value's destructor may look up another.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace framework
