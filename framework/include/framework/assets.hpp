#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

// The answer to a request on the local pages' origin.
struct LocalPageResponse {
  std::string body;
  std::string mime_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request on the local pages' origin; `path` is the request's path without query or
// fragment, as the engine gives it (still percent-encoded).
using LocalPageHandler = std::function<LocalPageResponse(std::string_view path)>;

}  // namespace framework

#include <support/url.hpp>

namespace framework {

// Local pages are served as LOCAL_PAGE_SCHEME "://" LOCAL_PAGE_HOST "/" path.
inline constexpr std::string_view LOCAL_PAGE_SCHEME = "app";
inline constexpr std::string_view LOCAL_PAGE_HOST = "localhost";

std::string local_page_url(std::string_view path);
// True exactly for the URLs under which this framework serves its local pages.
bool is_local_page_url(const support::Url& url);

}  // namespace framework
