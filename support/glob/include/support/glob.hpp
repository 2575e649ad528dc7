#pragma once

// Glob patterns over labels: "*" matches any run of bytes, "?" one byte, "[abc]", "[a-z]" and
// "[!x]" one byte of (or not of) a set; every other byte matches itself. Labels are ASCII text,
// so matching goes a byte at a time. A "]" right after "[" or "[!" is a member of the set, so
// "[]]" matches "]" and "[[]" matches "[".

#include <bitset>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct GlobError {
  std::string text;
};

class Glob {
 public:
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  friend std::expected<Glob, GlobError> compile_glob(std::string_view pattern);

  enum class Kind : std::uint8_t { kByte, kAnyByte, kAnyRun, kSet };
  struct Token {
    Kind kind;
    unsigned char byte;       // for kByte
    std::uint32_t set_index;  // into sets_, for kSet
  };
  bool matches_one(const Token& token, unsigned char c) const;

  std::string pattern_;
  std::vector<Token> tokens_;
  std::vector<std::bitset<256>> sets_;
};

// Compiles a pattern; an unclosed "[" or a range whose ends are reversed is an error.
std::expected<Glob, GlobError> compile_glob(std::string_view pattern);

}  // namespace support
