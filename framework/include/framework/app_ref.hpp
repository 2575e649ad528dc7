#pragma once

#include <memory>

namespace framework {

class AppCore;

// A cheap, copyable handle to the running application.
class AppRef {
 public:
  explicit AppRef(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  AppCore& core() const { return *core_; }
  friend bool operator==(const AppRef&, const AppRef&) = default;

 private:
  std::shared_ptr<AppCore> core_;
};

inline AppRef clone_app_ref(const AppRef& app) { return app; }

}  // namespace framework
