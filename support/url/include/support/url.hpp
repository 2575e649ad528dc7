#pragma once

// A URL parser following the WHATWG URL Standard.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct UrlError {
  std::string text;
};

class Origin;

// A parsed URL record. Accessors give the parts as the standard serialises them.
class Url {
 public:
  const std::string& href() const;  // the serialised URL
  std::string_view scheme() const;  // lower case, without ":"
  std::string_view username() const;
  std::string_view password() const;
  bool has_host() const;                      // host is not null
  std::string_view host() const;              // hostname plus ":port" when a port is set
  std::string_view hostname() const;          // the serialised host; empty when null
  std::optional<std::uint16_t> port() const;  // none for a default port
  std::string_view pathname() const;
  std::optional<std::string_view> query() const;     // without "?"; an empty text for a lone "?"
  std::optional<std::string_view> fragment() const;  // without "#"; an empty text for a lone "#"
  bool has_opaque_path() const;
  bool is_special() const;
  Origin origin() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;
  std::string href_;
  // Offsets of each part inside href_, filled by the parser: the scheme ends at scheme_end_ (the
  // ":"); the credentials and host, when there is a host, lie between username_start_ and
  // port_end_; the path runs from path_start_ to path_end_, where "?" stands when there is a
  // query; the query runs to query_end_, where "#" stands when there is a fragment.
  std::uint32_t scheme_end_ = 0, username_start_ = 0, username_end_ = 0, password_start_ = 0,
                password_end_ = 0, host_start_ = 0, host_end_ = 0, port_end_ = 0, path_start_ = 0,
                path_end_ = 0, query_end_ = 0;
  std::optional<std::uint16_t> port_;
  bool has_host_ = false, has_query_ = false, has_fragment_ = false, opaque_path_ = false,
       special_ = false;
};

// An origin: a tuple (scheme, host, port) or opaque. An opaque origin equals no other origin: a
// copy of it equals it, while each call of opaque() makes a new one.
class Origin {
 public:
  static Origin opaque();
  static Origin tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port);
  bool is_opaque() const { return opaque_; }
  std::string serialize() const;  // "null" when opaque
  friend bool operator==(const Origin& a, const Origin& b);

 private:
  bool opaque_ = true;
  std::uint64_t opaque_id_ = 0;
  std::string scheme_, host_;
  std::optional<std::uint16_t> port_;
};

// The basic URL parser, with an optional base URL.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base = nullptr);

// Every byte that is not an ASCII letter or digit becomes "%" and two upper-case hex digits.
std::string percent_encode_all(std::string_view text);

// The standard's percent-decode: "%" and two hex digits become the byte they name; any other "%"
// stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace support
