#pragma once

// IPv4 and IPv6 addresses in hosts, as the WHATWG URL Standard parses and serialises them.

#include <string>
#include <string_view>

namespace support::url_detail {

// Whether a domain's last label (a trailing empty one aside) is a number, which makes the whole
// domain an IPv4 address.
bool ends_in_a_number(std::string_view domain);

// Parse an address and append its serialisation to out; nullptr on success, else the fault. The
// IPv6 text is what stands between the brackets, and the serialisation has its brackets.
const char* parse_ipv4(std::string_view input, std::string& out);
const char* parse_ipv6(std::string_view input, std::string& out);

}  // namespace support::url_detail
