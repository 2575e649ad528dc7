// Tasks, blocking jobs and sleeps on the application's runtime.

#include <utility>

#include "core/app_core.hpp"

namespace framework {

Runtime& runtime(const AppRef& app) {
  return app.core().runtime();
}
void spawn_task(const AppRef& app, Job job) {
  app.core().runtime().spawn_task(std::move(job));
}
void spawn_blocking_job(const AppRef& app, Job job) {
  app.core().runtime().spawn_blocking_job(std::move(job));
}
void sleep_for(const AppRef& app, Millis duration) {
  app.core().runtime().sleep_for(duration);
}

}  // namespace framework
