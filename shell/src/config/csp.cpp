/*
 * Builds both content-security policies by joining fixed directives around one origin, which is
 * inserted as given.
 */
#include "config/csp.hpp"

namespace pelmor {

SecurityPolicy make_security_policy(std::string_view origin) {
  const std::string app(origin);
  return SecurityPolicy{
      .csp =
          "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
          "font-src 'self'; connect-src " +
          app + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
      .dev_csp =
          "default-src 'none'; script-src 'self' 'unsafe-inline'; "
          "style-src 'self' 'unsafe-inline'; img-src 'self'; font-src 'self'; connect-src " +
          app + " http://127.0.0.1:* ws://127.0.0.1:*; base-uri 'none'; form-action 'none'",
  };
}

}  // namespace pelmor
