#pragma once

#include <string>
#include <system_error>

namespace support {

// An operating-system error as "<system message> (os error N)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

}  // namespace support
