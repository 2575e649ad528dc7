#pragma once
// The shell's stored local pages for test programs that link the shell: served under the policy the
// program serves them with.

#include <string>

#include "config/app_origin.hpp"
#include "config/csp.hpp"
#include "config/local_pages.hpp"
#include "harness.hpp"

namespace e2e {

// Serves every stored page through `setup`; answers the policy they carry.
inline std::string serve_shell_pages(Setup& setup) {
  const auto store = pelmor::local_page_store();
  auto csp = pelmor::make_security_policy(pelmor::APP_ORIGIN).csp;
  for (const auto& [path, stream] : store.stored_files)
    setup.local_pages[path] = framework::serve_local_page(store, csp, path);
  return csp;
}

}  // namespace e2e
