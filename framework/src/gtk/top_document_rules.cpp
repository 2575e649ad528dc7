#include "gtk/top_document_rules.hpp"

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "gtk/gobject_ref.hpp"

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

namespace {

// One compile: its own folder, removed once the engine holds the compiled list.
struct Compile {
  RulesDone done;
  std::filesystem::path folder;
  ~Compile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

void compile_rules(const std::string& rules, RulesDone done) {
  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp("framework-rules-XXXXXX", &error);
  if (!folder) {
    std::string reason = error->message;
    g_error_free(error);
    done(nullptr, "no folder for content rules: " + reason);
    return;
  }
  auto compile = std::make_unique<Compile>(Compile{std::move(done), folder});
  auto store = adopt(webkit_user_content_filter_store_new(folder));
  g_free(folder);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  // The engine keeps the compiled list in memory (its file mapped), so the file may go once the
  // list is in hand.
  webkit_user_content_filter_store_save(
      store.get(), "rules", source, nullptr,
      [](GObject* store, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Compile> compile(static_cast<Compile*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        if (!filter) {
          std::string reason = error ? error->message : "unknown error";
          g_clear_error(&error);
          compile->done(nullptr, reason);
          return;
        }
        compile->done(filter, "");
        webkit_user_content_filter_unref(filter);
      },
      compile.release());
  g_bytes_unref(source);
}

}  // namespace framework::gtk
