/*
 * Runs the context build on its own pthread with an 8 MiB stack and blocks until it ends.
 * run_on_context_thread starts and joins the thread. build_context_on_thread captures the result
 * through a lambda and ends the process with EXIT_CONTEXT_FAILED when the build fails.
 */
#include "config/context_thread.hpp"

#include <pthread.h>

#include <cstdlib>
#include <optional>

#include "fatal.hpp"
#include "report.hpp"

namespace pelmor {
namespace {

void* run_body(void* body) {
  pthread_setname_np(pthread_self(), "app-context");
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

void run_on_context_thread(const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) fatal("unable to create thread with 8MiB stack");
  pthread_t thread;
  // The && skips pthread_create when the stack size is refused; either failure gets the same fatal
  // message once the attributes are released.
  const bool started = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_BYTES) == 0 &&
                       pthread_create(&thread, &attributes, run_body,
                                      const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
}

ShellContext build_context_on_thread(framework::AssetStore assets, const ShellSettings& settings) {
  std::optional<framework::Result<ShellContext>> built;
  run_on_context_thread([&] { built = build_app_context(std::move(assets), settings); });
  // The join guarantees that `built` was assigned, so dereferencing the optional is defined.
  if (!*built) {
    report(built->error().text);
    report("the generated application context failed during its creation");
    std::exit(EXIT_CONTEXT_FAILED);
  }
  return std::move(**built);
}

}  // namespace pelmor
