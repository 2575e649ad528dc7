#pragma once

#include <future>

namespace framework {

namespace detail {
// Runs `job` on the main thread and waits for it; runs it at once when already there. Fails when
// the event loop has ended.
Result<void> run_on_main_thread_and_wait(const AppRef& app, const Job& job);
}  // namespace detail

template <class T>
Result<T> run_on_main_thread(const AppRef& app, std::function<Result<T>()> job) {
  std::optional<Result<T>> answer;
  auto posted = detail::run_on_main_thread_and_wait(app, [&] { answer.emplace(job()); });
  if (!posted) return std::unexpected(posted.error());
  return std::move(*answer);
}

}  // namespace framework
