#pragma once

#include <string>
#include <string_view>

namespace pelmor {

// The two content-security policies of the local pages. `csp` is the one served; `dev_csp`
// also admits inline scripts and styles and connections to any loopback port, for working on
// the pages against a development server.
struct SecurityPolicy {
  std::string csp;
  std::string dev_csp;
};

// Both policies for a web app at `origin`, the only place the pages may connect to.
SecurityPolicy make_security_policy(std::string_view origin);

}  // namespace pelmor
