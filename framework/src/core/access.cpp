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

bool grant_matches(const CommandGrant& grant, std::string_view window, std::string_view webview,
                   const CallerOrigin& origin, const std::optional<support::Url>& page_url) {
  bool labels = any_matches(grant.windows, window) || any_matches(grant.webviews, webview);
  return labels && context_matches(grant.context, origin, page_url);
}

// Every call passes here, so the test itself copies nothing: `keep` sees each grant that admits
// the caller, and the answer is whether the call is admitted.
template <typename Keep>
bool check(const CommandAccessTable& table, std::string_view command, std::string_view window,
           std::string_view webview, const CallerOrigin& origin, Keep keep) {
  std::optional<support::Url> page_url;
  if (const auto* remote = std::get_if<RemoteOrigin>(&origin)) {
    if (auto parsed = support::parse_url(remote->url)) page_url = std::move(*parsed);
  }
  auto matches = [&](const CommandGrant& grant) {
    return grant_matches(grant, window, webview, origin, page_url);
  };
  if (auto denied = table.denied.find(command); denied != table.denied.end()) {
    if (std::ranges::any_of(denied->second, matches)) return false;
  }
  auto allowed = table.allowed.find(command);
  if (allowed == table.allowed.end()) return false;
  bool admitted = false;
  for (const CommandGrant& grant : allowed->second) {
    if (!matches(grant)) continue;
    admitted = true;
    if (!keep(grant)) break;
  }
  return admitted;
}

}  // namespace

std::optional<std::vector<CommandGrant>> command_access_check(const CommandAccessTable& table,
                                                              std::string_view command,
                                                              std::string_view window,
                                                              std::string_view webview,
                                                              const CallerOrigin& origin) {
  std::vector<CommandGrant> kept;
  auto keep_all = [&kept](const CommandGrant& grant) {
    kept.push_back(grant);
    return true;
  };
  if (!check(table, command, window, webview, origin, keep_all)) return std::nullopt;
  return kept;
}

bool command_admitted(const CommandAccessTable& table, std::string_view command,
                      std::string_view window, std::string_view webview,
                      const CallerOrigin& origin) {
  return check(table, command, window, webview, origin, [](const CommandGrant&) { return false; });
}

}  // namespace framework
