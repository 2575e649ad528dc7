#pragma once

#include <webkit2/webkit2.h>

#include "core/backend.hpp"

namespace framework::gtk {

// Serves the local pages under LOCAL_PAGE_SCHEME://LOCAL_PAGE_HOST/ through the core, with the
// response headers it gives, so the engine enforces their content-security policy. The scheme
// counts as secure (pages on it may use what only secure contexts get) and CORS-enabled.
void register_local_page_scheme(WebKitWebContext* context, BackendEvents& events);

}  // namespace framework::gtk
