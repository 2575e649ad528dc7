#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include <support/url.hpp>

#include "framework/window.hpp"

namespace framework::gtk {

// The name of the script message that reports a caught departure; the signal's detail.
inline constexpr const char* DEPARTURE_MESSAGE = "frameworkDeparture";

// The top-document rules stop a navigation only after the engine has begun it: by then the
// document has run its beforeunload handlers and lost its loads under way. So the link
// activations and form submissions of the top document that the rules would stop (http(s)
// addresses outside `origins`, in the same frame, left to their default by the page's own
// listeners) are cancelled in the page instead, and sent as the script message DEPARTURE_MESSAGE
// of `manager`. So are the link clicks that ask for a new window, wherever they lead, except in
// editable text, when the window takes `new_windows`. A link that the engine saves (an HTML link
// naming a download of its own document's origin or a data: address) stays its download: such a
// click for a new window, in the top document or in any frame, is only reported as it sets out,
// before the page can stop it, and left to the engine. A link that names a download anywhere
// else is a link like any other. Navigations by the document's own script still reach the rules.
// The page side runs in a script world of its own, so pages can neither reach nor undo it.
// False when the message cannot be set up; nothing is added then.
bool catch_departures(WebKitUserContentManager* manager,
                      const std::vector<support::Origin>& origins, bool new_windows);

// What a departure message carries: the address, and for a link how it was activated. A
// download's click is a click for a new window on a link that the engine saves: the engine's
// navigation for it follows, unless the page cancelled the click, which withdraws it.
enum class DownloadClick { None, Reported, Withdrawn };
struct Departure {
  std::string address;
  std::optional<LinkActivation> link;
  DownloadClick download = DownloadClick::None;
};
// None when the message carries no address.
std::optional<Departure> read_departure(WebKitJavascriptResult* message);

}  // namespace framework::gtk
