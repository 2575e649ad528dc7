#pragma once

// Host parsing of the WHATWG URL Standard: domains (through IDNA), IPv4, IPv6 and opaque hosts.

#include <string>
#include <string_view>

namespace support::url_detail {

// Parses a host and appends its serialisation to out. Returns nullptr on success, else a short
// text naming what was wrong (out is then unspecified).
const char* parse_host(std::string_view input, bool is_opaque, std::string& out);

}  // namespace support::url_detail
