/*
 * Drops each CR that directly precedes an LF, hashes the rest with SHA-256, and returns the
 * quoted, prefixed base64 digest.
 */
#include "script_hash.hpp"

#include <support/base64.hpp>
#include <support/sha256.hpp>

namespace tools {

std::string script_hash_source(std::string_view script) {
  std::string text;
  text.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    // Single pass: "\r\r\n" loses only its second CR, and a lone CR stays.
    if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
    text.push_back(script[i]);
  }
  const auto digest = support::sha256(text);
  return "'sha256-" + support::base64_encode(digest) + "'";
}

}  // namespace tools
