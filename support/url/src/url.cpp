/*
 * Read-only accessors of a parsed URL. Each text component is a view into the single serialised
 * href_, cut out by offsets the parser stores, so a view stays valid only while its Url lives and
 * href_ is unchanged. The port and the host, opaque-path and special flags are kept as their own
 * fields and returned as they are.
 */
#include <support/url.hpp>

namespace support {

const std::string& Url::href() const {
  return href_;
}

std::string_view Url::scheme() const {
  return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_start_, username_end_ - username_start_);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(password_start_, password_end_ - password_start_);
}

bool Url::has_host() const {
  return has_host_;
}

std::string_view Url::host() const {
  return std::string_view(href_).substr(host_start_, port_end_ - host_start_);
}

std::string_view Url::hostname() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::optional<std::uint16_t> Url::port() const {
  return port_;
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(path_start_, path_end_ - path_start_);
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  // Starts one past path_end_ to leave out the '?' itself, so "a?" gives a present, empty query.
  return std::string_view(href_).substr(path_end_ + 1, query_end_ - path_end_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  // Skips the '#' at query_end_ and runs to the end of href_.
  return std::string_view(href_).substr(query_end_ + 1);
}

bool Url::has_opaque_path() const {
  return opaque_path_;
}

bool Url::is_special() const {
  return special_;
}

}  // namespace support
