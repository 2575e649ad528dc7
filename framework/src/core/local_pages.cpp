/*
 * Builds and recognises local page URLs: the fixed scheme and host, then the page path, with any
 * leading slash taken off.
 */
#include <string>

#include "framework/assets.hpp"

namespace framework {

std::string local_page_url(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string url(LOCAL_PAGE_SCHEME);
  url += "://";
  url += LOCAL_PAGE_HOST;
  url += '/';
  url += path;
  return url;
}

bool is_local_page_url(const support::Url& url) {
  return url.scheme() == LOCAL_PAGE_SCHEME && url.hostname() == LOCAL_PAGE_HOST && !url.port() &&
         url.username().empty() && url.password().empty();
}

}  // namespace framework
