// The access check of the command channel.

#include "framework/access.hpp"

#include <algorithm>

#include <support/url.hpp>

namespace framework {

namespace {

bool any_matches(const std::vector<support::Glob>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [&](const support::Glob& glob) { return glob.matches(label); });
}

// `page_url` is the caller's parsed URL, none for a local page or a URL that does not parse; a
// remote grant never matches a page whose URL cannot be read.
bool context_matches(const CallerContext& context, const CallerOrigin& origin,
                     const std::optional<support::Url>& page_url) {
  if (std::holds_alternative<LocalContext>(context)) {
    return std::holds_alternative<LocalOrigin>(origin);
  }
  return page_url && std::get<RemoteContext>(context).url.matches(*page_url);
}

std::vector<CommandGrant> matching_grants(const std::vector<CommandGrant>& grants,
                                          std::string_view window, std::string_view webview,
                                          const CallerOrigin& origin,
                                          const std::optional<support::Url>& page_url) {
  std::vector<CommandGrant> kept;
  for (const CommandGrant& grant : grants) {
    bool labels = any_matches(grant.windows, window) || any_matches(grant.webviews, webview);
    if (labels && context_matches(grant.context, origin, page_url)) kept.push_back(grant);
  }
  return kept;
}

}  // namespace

std::optional<std::vector<CommandGrant>> command_access_check(const CommandAccessTable& table,
                                                              std::string_view command,
                                                              std::string_view window,
                                                              std::string_view webview,
                                                              const CallerOrigin& origin) {
  std::optional<support::Url> page_url;
  if (const auto* remote = std::get_if<RemoteOrigin>(&origin)) {
    if (auto parsed = support::parse_url(remote->url)) page_url = std::move(*parsed);
  }
  if (auto denied = table.denied.find(command); denied != table.denied.end()) {
    if (!matching_grants(denied->second, window, webview, origin, page_url).empty()) {
      return std::nullopt;
    }
  }
  auto allowed = table.allowed.find(command);
  if (allowed == table.allowed.end()) return std::nullopt;
  auto kept = matching_grants(allowed->second, window, webview, origin, page_url);
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace framework
