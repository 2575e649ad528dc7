#pragma once

#include <cstddef>
#include <functional>

#include <framework/asset_store.hpp>

#include "config/context.hpp"

namespace pelmor {

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8 * 1024 * 1024;
inline constexpr int EXIT_CONTEXT_FAILED = 101;

// Runs `body` on a new thread with a CONTEXT_THREAD_STACK_BYTES stack and waits for it. A thread
// that cannot be started is fatal.
void run_on_context_thread(const std::function<void()>& body);

// Builds the context from `settings` on the context thread. A failed build writes its report
// and a line saying so to standard error and ends the process with EXIT_CONTEXT_FAILED.
ShellContext build_context_on_thread(framework::AssetStore assets,
                                     const ShellSettings& settings = compiled_settings());

}  // namespace pelmor
