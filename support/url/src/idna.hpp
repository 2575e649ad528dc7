#pragma once

// Domain to ASCII through ICU's UTS #46 processing with the URL Standard's options.

#include <string>
#include <string_view>

namespace support::url_detail {

// Appends the ASCII form of a UTF-8 domain to out; returns nullptr, or a text naming the fault.
const char* domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace support::url_detail
