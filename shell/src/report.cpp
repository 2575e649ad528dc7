#include "report.hpp"

#include <cstdio>

namespace pelmor {

std::string one_line(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls arrive in UTF-8 as C2 80 to C2 9F.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      line += "\\u00";
      line += HEX[next >> 4];
      line += HEX[next & 0xf];
      ++i;
    } else if (byte == '\n') {
      line += "\\n";
    } else if (byte == '\r') {
      line += "\\r";
    } else if (byte == '\t') {
      line += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      line += "\\x";
      line += HEX[byte >> 4];
      line += HEX[byte & 0xf];
    } else {
      line += text[i];
    }
  }
  return line;
}

void report(std::string_view text) {
  // One write for the whole line: lines of several threads do not interleave.
  const std::string line = "pelmor: " + one_line(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void report_failure(std::string_view what, std::string_view error) {
  report(std::string(what) + ": " + std::string(error));
}

}  // namespace pelmor
