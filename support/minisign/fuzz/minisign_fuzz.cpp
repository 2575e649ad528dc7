// Arbitrary bytes as a public-key file, a signature file and a trusted comment: reading must
// never crash, a key or signature that reads must verify (or refuse) cleanly, and base64 that
// decodes must encode back to the same text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <support/base64.hpp>
#include <support/minisign.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = support::base64_decode(text);
      decoded && support::base64_encode(*decoded) != text) {
    std::fprintf(stderr, "base64 does not round-trip\n");
    std::abort();
  }
  auto key = support::parse_minisign_public_key(text);
  auto signature = support::parse_minisign_signature(text);
  if (key && signature) (void)support::verify_minisign(*key, *signature, {data, size});
  if (signature) {
    (void)support::signed_version(signature->trusted_comment);
    (void)support::check_signed_version(signature->trusted_comment, "1.0.0", true);
  }
  (void)support::check_signed_version(text, "1.0.0", true);
  return 0;
}
