#include "support/os_error.hpp"

namespace support {

std::string os_error_text(int code) {
  // The category's message is thread-safe, unlike strerror.
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

}  // namespace support
