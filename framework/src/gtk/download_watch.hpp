#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "core/backend.hpp"
#include "framework/folders.hpp"

namespace framework::gtk {

// Reports the downloads of the context's web views (of their frames too) to the core, each under
// an id of its own: the request (the core's handler may replace the destination, which is
// proposed in the user's Downloads folder, or refuse it) and the finish with its outcome.
// `label_of` names the window of a web view, none once it is gone.
using ViewLabel = std::function<std::optional<std::string>(WebKitWebView*)>;
void watch_downloads(WebKitWebContext* context, BackendEvents& events, FolderResolver folders,
                     ViewLabel label_of);

}  // namespace framework::gtk
