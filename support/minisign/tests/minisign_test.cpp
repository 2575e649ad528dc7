/*
 * Tests reading minisign files, verifying signatures and binding them to a version. The Minisign
 * fixture makes a temporary folder and reads the test public key; its sign helper signs a fixed
 * 100000-byte buffer through the test_signing helpers, in the prehashed or the legacy form. The
 * tests then change the data, the trusted comment or the key and expect the exact error text. The
 * file tests feed the parsers hand-built files, each broken in one place, and the version test
 * runs check_signed_version over a table of comments.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/base64.hpp"
#include "support/minisign.hpp"
#include "test_signing.hpp"

namespace {

using support::MinisignAlgorithm;
using support::parse_minisign_public_key;
using support::parse_minisign_signature;
using support::verify_minisign;

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable buffer, and
    // afterwards it names the folder that was created.
    char pattern[] = "/tmp/minisign-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    auto parsed = parse_minisign_public_key(test_signing::test_public_key_file());
    ASSERT_TRUE(parsed) << parsed.error().text;
    key = *parsed;
  }
  // Removes the folder with everything the signing helpers put in it.
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Failures are recorded with EXPECT, since gtest's ASSERT macros only work in functions
  // returning void. A failed signing yields a default signature, so the caller's checks fail
  // instead of crashing.
  support::MinisignSignature sign(std::string_view comment, bool legacy = false) {
    auto file = test_signing::sign_bytes(data, folder, comment, legacy);
    EXPECT_TRUE(file);
    auto signature = parse_minisign_signature(file.value_or(""));
    EXPECT_TRUE(signature) << signature.error().text;
    return signature.value_or(support::MinisignSignature{});
  }

  std::filesystem::path folder;
  support::MinisignPublicKey key;
  // The data is all 0x5a; index 54321 is flipped in one of the tests.
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(100000, 0x5a);
};

TEST_F(Minisign, AcceptsThePrehashedAndTheLegacyForm) {
  for (bool legacy : {false, true}) {
    const auto signature = sign("timestamp:1\tversion:1.2.3", legacy);
    EXPECT_EQ(signature.algorithm,
              legacy ? MinisignAlgorithm::Legacy : MinisignAlgorithm::Prehashed);
    // The comment comes back byte for byte, tab included, which the global signature check depends
    // on.
    EXPECT_EQ(signature.trusted_comment, "timestamp:1\tversion:1.2.3");
    auto verified = verify_minisign(key, signature, data);
    EXPECT_TRUE(verified) << verified.error().text;
  }
}

TEST_F(Minisign, RefusesChangedDataCommentsAndOtherKeys) {
  for (bool legacy : {false, true}) {
    const auto signature = sign("version:1.2.3", legacy);

    auto changed_data = data;
    // Flipping one bit must fail the data signature in both forms; in the prehashed form the
    // change reaches the check through the hash.
    changed_data[54321] ^= 1;
    auto verified = verify_minisign(key, signature, changed_data);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text, "the signature does not match the data");

    auto changed_comment = signature;
    // Changing only the comment leaves the data signature valid, so the global signature check is
    // the step that fails.
    changed_comment.trusted_comment = "version:9.9.9";
    verified = verify_minisign(key, changed_comment, data);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text, "the trusted comment does not match its global signature");
  }

  // A second key pair is made in the temporary folder and signs the same data, giving a signature
  // that the configured key must refuse by its id.
  auto other = test_signing::make_key_pair(folder);
  ASSERT_TRUE(other);
  auto other_key = parse_minisign_public_key(test_signing::read_file(other->public_key));
  ASSERT_TRUE(other_key);
  auto file = test_signing::sign_bytes(data, folder, "version:1.2.3", false, other->secret_key);
  ASSERT_TRUE(file);
  auto signature = parse_minisign_signature(*file);
  ASSERT_TRUE(signature);
  // The other key accepts its own signature, so the refusal below comes from the key and not from
  // a bad signature.
  EXPECT_TRUE(verify_minisign(*other_key, *signature, data));
  auto verified = verify_minisign(key, *signature, data);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().text,
            "the signature was made with key " + support::minisign_key_id_text(other_key->key_id) +
                ", not with the configured key " + support::minisign_key_id_text(key.key_id));
  // With the other key's id but this key's bytes the signature still fails.
  auto borrowed = key;
  // With matching ids the id comparison passes, so the failure has to come from the Ed25519 check
  // with key bytes that did not sign.
  borrowed.key_id = other_key->key_id;
  EXPECT_FALSE(verify_minisign(borrowed, *signature, data));
}

TEST(MinisignFiles, ReadsTheKeyIdAsMinisignShowsIt) {
  auto key = parse_minisign_public_key(test_signing::test_public_key_file());
  ASSERT_TRUE(key);
  const auto file = test_signing::test_public_key_file();
  // The public key file's own text must contain the printed id, which pins the byte order used by
  // minisign_key_id_text.
  EXPECT_NE(file.find(support::minisign_key_id_text(key->key_id)), std::string::npos) << file;
}

TEST(MinisignFiles, RefusesMalformedFiles) {
  // A key line that parses, as the first checks show; each broken file below differs from a good
  // one in one place.
  const std::string key_line = "RWTHiZHVdct5EX8y7zs1vkwNi3UZuG3lWil7e8OwF3GORj2P89s7/b3Z";
  // ED followed by 72 filler bytes gives the 74 bytes a prehashed signature line needs; only
  // parsing is tested, so the filler never has to verify.
  const std::string sig_line = support::base64_encode(std::string("ED") + std::string(72, 'x'));
  const std::string global = support::base64_encode(std::string(64, 'g'));
  EXPECT_TRUE(parse_minisign_public_key("untrusted comment: k\n" + key_line + "\n"));
  // A trailing line feed and a CRLF break are both accepted.
  EXPECT_TRUE(parse_minisign_public_key("untrusted comment: k\r\n" + key_line));
  EXPECT_TRUE(parse_minisign_signature("untrusted comment: s\n" + sig_line +
                                       "\ntrusted comment: t\n" + global + "\n"));

  const std::pair<std::string, std::string> keys[] = {
      {key_line, "expected a comment line and a key line"},
      {"comment\n" + key_line, "the first line must begin \"untrusted comment: \""},
      {"untrusted comment: k\n" + key_line + "x", "the key line is not base64"},
      {"untrusted comment: k\n" + support::base64_encode(std::string(41, 'a')),
       "the key has the wrong length"},
      {"untrusted comment: k\n" + support::base64_encode("ED" + std::string(40, 'a')),
       "unsupported key algorithm"},
      {"untrusted comment: k\n" + key_line + "\n\n", "expected a comment line and a key line"},
  };
  for (const auto& [file, message] : keys) {
    auto key = parse_minisign_public_key(file);
    ASSERT_FALSE(key) << file;
    EXPECT_EQ(key.error().text, "invalid public key: " + message) << file;
  }

  const std::string head = "untrusted comment: s\n";
  const std::pair<std::string, std::string> signatures[] = {
      {head + sig_line + "\ntrusted comment: t\n", "expected four lines"},
      {"comment\n" + sig_line + "\ntrusted comment: t\n" + global,
       "the first line must begin \"untrusted comment: \""},
      {head + "!" + sig_line.substr(1) + "\ntrusted comment: t\n" + global,
       "the signature line is not base64"},
      {head + global + "\ntrusted comment: t\n" + global, "the signature has the wrong length"},
      {head + support::base64_encode("EX" + std::string(72, 'x')) + "\ntrusted comment: t\n" +
           global,
       "unsupported signature algorithm"},
      {head + sig_line + "\ntrusted: t\n" + global,
       "the third line must begin \"trusted comment: \""},
      {head + sig_line + "\ntrusted comment: t\n" + "*" + global.substr(1),
       "the global signature is not base64"},
      {head + sig_line + "\ntrusted comment: t\n" + sig_line,
       "the global signature has the wrong length"},
  };
  for (const auto& [file, message] : signatures) {
    auto signature = parse_minisign_signature(file);
    ASSERT_FALSE(signature) << file;
    EXPECT_EQ(signature.error().text, "invalid signature: " + message) << file;
  }
}

TEST(SignedVersion, BindsTheSignatureToTheAnnouncedVersion) {
  const std::string missing =
      "The update signature does not specify the version it was signed for, which "
      "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
      "`requireSignedVersion`.";
  const auto other = [](std::string signed_text, std::string announced) {
    return "The update was signed for version " + signed_text +
           " but the update endpoint announced version " + announced +
           ". The endpoint response may have been tampered with to force installing a "
           "different release.";
  };
  struct Case {
    std::string comment;
    std::string announced;
    bool required;
    std::string error;  // empty: accepted
  };
  // "vv0.4.0" shows that leading v's are stripped. The rc case fails even with required false,
  // because required only excuses a missing version field.
  const Case cases[] = {
      {"timestamp:1\tfile:a.msi\tversion:0.4.0", "0.4.0", true, ""},
      {"version:vv0.4.0", "0.4.0", true, ""},
      {"version:0.4.0+build.1\tversion:1.0.0", "0.4.0+build.1", true, ""},
      {"version:not-semver", "not-semver", true, ""},
      {"timestamp:1\tfile:a.msi", "0.4.0", true, missing},
      {"timestamp:1 version:0.4.0", "0.4.0", true, missing},
      {"", "0.4.0", true, missing},
      {"timestamp:1", "0.4.0", false, ""},
      {"version:0.3.11", "0.4.0", true, other("0.3.11", "0.4.0")},
      {"version:0.4.0", "0.4.0+1", true, other("0.4.0", "0.4.0+1")},
      {"version:0.4.0-rc.1", "0.4.0", false, other("0.4.0-rc.1", "0.4.0")},
      {"version: 0.4.0", "0.4.0", true, other(" 0.4.0", "0.4.0")},
  };
  for (const auto& c : cases) {
    auto checked = support::check_signed_version(c.comment, c.announced, c.required);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.comment << ": " << checked.error().text;
    } else {
      ASSERT_FALSE(checked) << c.comment;
      EXPECT_EQ(checked.error().text, c.error) << c.comment;
    }
  }
}

}  // namespace
