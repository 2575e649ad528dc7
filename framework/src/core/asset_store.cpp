#include "framework/asset_store.hpp"

#include <algorithm>

#include <support/brotli.hpp>
#include <support/url.hpp>

namespace framework {

namespace {

constexpr std::string_view start_page = "/index.html";
constexpr std::string_view policy_header = "Content-Security-Policy";
constexpr std::string_view script_directive = "script-src";

// The store key a request path names, after the fallbacks.
std::string resolve(const AssetStore& store, std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  // Decoded paths are only ever keys of the in-memory store, so "..", "/" or NUL in them reach no
  // file system.
  std::string path = support::percent_decode(request_path);
  if (path.empty()) path = "index.html";
  if (!path.starts_with('/')) path = "/" + path;
  for (std::string_view suffix : {"", ".html", "/index.html"}) {
    std::string candidate = path + std::string(suffix);
    if (store.contains(candidate)) return candidate;
  }
  return std::string(start_page);
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"}, {".css", "text/css"},          {".js", "text/javascript"},
      {".png", "image/png"},  {".svg", "image/svg+xml"},     {".woff2", "font/woff2"},
      {".txt", "text/plain"}, {".json", "application/json"},
  };
  for (const auto& [extension, type] : types)
    if (path.ends_with(extension)) return type;
  return "application/octet-stream";
}

// `csp` with `sources` appended to its script-src directive (named in lower case, as the
// program writes its own policies). A policy without script-src stays as it is: a new script-src
// holding only the hashes would narrow what default-src allows.
std::string add_script_sources(std::string_view csp, const std::vector<std::string>& sources) {
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(csp.find(';', start), csp.size());
    const std::string_view directive = csp.substr(start, end - start);
    out += directive;
    const std::size_t name_start = std::min(directive.find_first_not_of(' '), directive.size());
    const std::string_view name =
        directive.substr(name_start, directive.find(' ', name_start) - name_start);
    if (name == script_directive) {
      for (const auto& source : sources) {
        out += ' ';
        out += source;
      }
    }
    if (end == csp.size()) return out;
    out += ';';
    start = end + 1;
  }
}

}  // namespace

Result<std::string> AssetStore::read(std::string_view path) const {
  auto found = stored_files.find(path);
  if (found == stored_files.end()) return fail("no stored file " + std::string(path));
  auto decoded = support::brotli_decode(found->second);
  if (!decoded) return fail("stored file " + std::string(path) + ": " + decoded.error());
  return std::move(*decoded);
}

std::vector<std::string> AssetStore::hash_sources(std::string_view page_path) const {
  std::vector<std::string> sources = script_hashes;
  if (auto page = page_hashes.find(page_path); page != page_hashes.end())
    sources.insert(sources.end(), page->second.begin(), page->second.end());
  return sources;
}

LocalPageResponse serve_local_page(const AssetStore& store, std::string_view csp,
                                   std::string_view path) {
  const std::string key = resolve(store, path);
  LocalPageResponse response;
  response.mime_type = mime_type(key);
  // The build checks that every stream decodes, so an error here means damaged program data;
  // the page then gets an empty body rather than some other file in its place.
  if (auto body = store.read(key)) response.body = std::move(*body);
  if (key.ends_with(".html"))
    response.headers.emplace_back(policy_header, add_script_sources(csp, store.hash_sources(key)));
  return response;
}

}  // namespace framework
