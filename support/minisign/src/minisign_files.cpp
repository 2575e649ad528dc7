/*
 * Reads minisign public-key and signature files into their structs and prints key ids in
 * minisign's form. Each reader splits the file into lines, checks the line count and the fixed
 * prefixes, and base64-decodes the key or signature lines. It then checks the decoded lengths and
 * the two-byte algorithm tag before copying fixed-size pieces out by offset. The first problem
 * found is returned as a MinisignError whose text begins with the kind of file.
 */
#include <algorithm>
#include <vector>

#include "support/base64.hpp"
#include "support/minisign.hpp"

namespace support {
namespace {

std::unexpected<MinisignError> error(std::string text) {
  return std::unexpected(MinisignError{std::move(text)});
}

// The lines of a file; a line break at the very end ends the last line, and a carriage return
// before a line feed belongs to the break.
std::vector<std::string_view> lines_of(std::string_view file) {
  // An empty file gives no lines, and "a\n" gives one. "a\n\n" gives two, the second empty, which
  // is why a key file with an extra blank line fails the line count.
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    // A carriage return is dropped only when it ends a line, whether or not a line feed follows
    // it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    file.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes,
               std::size_t offset) {
  // Copies exactly N bytes from offset and does no bounds check of its own, so each caller checks
  // the decoded size first.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

constexpr std::string_view UNTRUSTED = "untrusted comment: ";
constexpr std::string_view TRUSTED = "trusted comment: ";

}  // namespace

std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() != 2) return error("invalid public key: expected a comment line and a key line");
  if (!lines[0].starts_with(UNTRUSTED))
    return error("invalid public key: the first line must begin \"untrusted comment: \"");
  const auto bytes = base64_decode(lines[1]);
  if (!bytes) return error("invalid public key: the key line is not base64");
  // 42 bytes: the 2-byte algorithm tag, the 8-byte key id at offset 2 and the 32-byte key at
  // offset 10.
  if (bytes->size() != 42) return error("invalid public key: the key has the wrong length");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return error("invalid public key: unsupported key algorithm");
  MinisignPublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

std::expected<MinisignSignature, MinisignError> parse_minisign_signature(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() != 4) return error("invalid signature: expected four lines");
  if (!lines[0].starts_with(UNTRUSTED))
    return error("invalid signature: the first line must begin \"untrusted comment: \"");
  const auto signature = base64_decode(lines[1]);
  if (!signature) return error("invalid signature: the signature line is not base64");
  // 74 bytes: the 2-byte algorithm tag, the 8-byte key id at offset 2 and the 64-byte signature at
  // offset 10.
  if (signature->size() != 74)
    return error("invalid signature: the signature has the wrong length");
  MinisignSignature out;
  const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  if (algorithm == "Ed")
    out.algorithm = MinisignAlgorithm::Legacy;
  else if (algorithm == "ED")
    out.algorithm = MinisignAlgorithm::Prehashed;
  else
    return error("invalid signature: unsupported signature algorithm");
  copy_into(out.key_id, *signature, 2);
  copy_into(out.signature, *signature, 10);
  if (!lines[2].starts_with(TRUSTED))
    return error("invalid signature: the third line must begin \"trusted comment: \"");
  // The comment is kept exactly as written after the prefix, tabs and spaces included, because
  // these bytes are what the global signature covers.
  out.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
  const auto global = base64_decode(lines[3]);
  if (!global) return error("invalid signature: the global signature is not base64");
  if (global->size() != 64)
    return error("invalid signature: the global signature has the wrong length");
  copy_into(out.global_signature, *global, 0);
  return out;
}

// For example, id bytes 01 02 03 04 05 06 07 08 print as 0807060504030201.
std::string minisign_key_id_text(const MinisignKeyId& key_id) {
  // minisign reads the id as a little-endian number.
  constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    // The high nibble comes first within each byte.
    text += digits[*byte >> 4];
    text += digits[*byte & 0xf];
  }
  return text;
}

}  // namespace support
