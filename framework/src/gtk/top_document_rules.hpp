#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include <support/url.hpp>

namespace framework::gtk {

// The engine's content rules that keep a window's top document on `origins`: every http(s)
// document loaded into the top frame is blocked before its request leaves, unless it belongs to
// one of them. Frames and every other kind of load are left alone.
std::string top_document_rules(const std::vector<support::Origin>& origins);

// Whether a failed load was stopped by content rules.
bool blocked_by_content_rules(const GError* error);

// Compiles content rules into the engine's form, in a temporary folder removed once the engine
// holds them, and calls `done` on the main thread with the compiled rules (valid during the call
// only), or with null and the reason. Main thread only.
using RulesDone = std::function<void(WebKitUserContentFilter* rules, const std::string& error)>;
void compile_rules(const std::string& rules, RulesDone done);

}  // namespace framework::gtk
