/*
 * Turns the host text of a URL into its serialised form, appended to a caller's string. Bracketed
 * text goes to the IPv6 parser, and opaque hosts are only checked and percent-encoded. Other hosts
 * are percent-decoded, then lower-cased when ASCII or passed through IDNA otherwise. They are then
 * checked for forbidden code points and reparsed as IPv4 when the last label is a number.
 */
#include "host.hpp"

#include "idna.hpp"
#include "ip_address.hpp"
#include "percent_encode.hpp"

namespace support::url_detail {
namespace {

constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

const char* parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return "host with a forbidden code point";
    }
  }
  append_encoded(out, input, kC0ControlSet);
  return nullptr;
}

// Whether domain to ASCII reduces to lower-casing. The conformance data this library is held to
// keeps ASCII domains as they are, "xn--" labels included, even where their Punycode is invalid
// (a later revision of the standard sends such labels through IDNA and refuses them).
bool is_ascii(std::string_view input) {
  for (char c : input) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

const char* parse_host(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return "unclosed IPv6 address";
    return parse_ipv6(input.substr(1, input.size() - 2), out);
  }
  if (is_opaque) return parse_opaque_host(input, out);

  // out may already hold text, so only what is appended after start is lower-cased, checked or
  // replaced.
  const std::size_t start = out.size();
  std::string decoded;
  std::string_view text = input;
  // Decoding only when a "%" is present avoids a copy in the usual case.
  if (input.find('%') != std::string_view::npos) {
    append_percent_decoded(decoded, input);
    text = decoded;
  }
  if (is_ascii(text)) {
    out.append(text);
    for (std::size_t i = start; i < out.size(); ++i) {
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] | 0x20);
    }
  } else if (const char* error = domain_to_ascii(text, out)) {
    return error;
  }
  std::string_view domain = std::string_view(out).substr(start);
  if (domain.empty()) return "empty host";
  // The check runs on the decoded and converted text, so "%41" has become "a" by now, while a "%"
  // still left after decoding is refused here.
  for (char c : domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return "domain with a forbidden code point";
    }
  }
  if (ends_in_a_number(domain)) {
    // A copy is needed because domain views out, which parse_ipv4 writes into after the resize.
    std::string ascii(domain);
    out.resize(start);
    return parse_ipv4(ascii, out);
  }
  return nullptr;
}

}  // namespace support::url_detail
