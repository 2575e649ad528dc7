#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <support/url.hpp>

#include "gtk/gobject_ref.hpp"

namespace framework::gtk {

// The engine's content rules that keep a window's top document on `origins`: every http(s)
// document loaded into the top frame is blocked before its request leaves, unless it belongs to
// one of them. Frames and every other kind of load are left alone.
std::string top_document_rules(const std::vector<support::Origin>& origins);

// Whether a failed load was stopped by content rules.
bool blocked_by_content_rules(const GError* error);

// Compiles content rules into the engine's form, in a folder of its own that is removed with it.
// Main thread only.
class RuleCompiler {
 public:
  RuleCompiler() = default;
  ~RuleCompiler();
  RuleCompiler(const RuleCompiler&) = delete;
  RuleCompiler& operator=(const RuleCompiler&) = delete;

  // Calls `done` on the main thread with the compiled rules (valid during the call only), or
  // with null and the reason.
  using Done = std::function<void(WebKitUserContentFilter* rules, const std::string& error)>;
  void compile(const std::string& rules, Done done);

 private:
  std::filesystem::path folder_;
  unsigned compiled_ = 0;  // names each list apart in the folder
  GObjectRef<WebKitUserContentFilterStore> store_;
};

}  // namespace framework::gtk
