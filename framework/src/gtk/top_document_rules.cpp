#include "gtk/top_document_rules.hpp"

#include <cctype>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

namespace framework::gtk {

namespace {

// The engine's code for a load refused by content rules; its error enumeration does not name it.
constexpr int BLOCKED_BY_CONTENT_RULES = 104;

// The origin as the start of a URL in the rules' pattern language, which knows no alternation:
// any user information may come before the host, and the path follows.
std::string url_pattern_of(const support::Origin& origin) {
  const std::string text = origin.serialize();
  const auto host_start = text.find("://");
  std::string pattern = "^";
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at == host_start + 3) pattern += "([^/@]*@)?";
    const char c = text[at];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != ':' && c != '/')
      pattern += '\\';
    pattern += c;
  }
  return pattern + "/";
}

}  // namespace

std::string top_document_rules(const std::vector<support::Origin>& origins) {
  auto rules = nlohmann::json::array();
  rules.push_back({{"trigger",
                    {{"url-filter", "^https?://"},
                     {"resource-type", {"document"}},
                     {"load-context", {"top-frame"}}}},
                   {"action", {{"type", "block"}}}});
  for (const auto& origin : origins) {
    if (origin.serialize() == "null") continue;
    rules.push_back({{"trigger", {{"url-filter", url_pattern_of(origin)}}},
                     {"action", {{"type", "ignore-previous-rules"}}}});
  }
  return rules.dump();
}

bool blocked_by_content_rules(const GError* error) {
  return error && error->domain == WEBKIT_POLICY_ERROR && error->code == BLOCKED_BY_CONTENT_RULES;
}

RuleCompiler::~RuleCompiler() {
  store_.reset();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void RuleCompiler::compile(const std::string& rules, Done done) {
  if (!store_) {
    GError* error = nullptr;
    gchar* folder = g_dir_make_tmp("framework-rules-XXXXXX", &error);
    if (!folder) {
      std::string reason = error->message;
      g_error_free(error);
      done(nullptr, "no folder for content rules: " + reason);
      return;
    }
    folder_ = folder;
    store_ = adopt(webkit_user_content_filter_store_new(folder));
    g_free(folder);
  }
  const std::string identifier = "rules-" + std::to_string(++compiled_);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      store_.get(), identifier.c_str(), source, nullptr,
      [](GObject* store, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        if (!filter) {
          std::string reason = error ? error->message : "unknown error";
          g_clear_error(&error);
          (*done)(nullptr, reason);
          return;
        }
        (*done)(filter, "");
        webkit_user_content_filter_unref(filter);
      },
      new Done(std::move(done)));
  g_bytes_unref(source);
}

}  // namespace framework::gtk
