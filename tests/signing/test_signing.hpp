#pragma once

// Signatures for test fixtures, made by the minisign program with the test-only key pair of
// tests/keys (or with a key pair made for one test).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_signing {

// The runs of a program, its path first; its exit status, or none when it could not be started
// or did not exit normally.
std::optional<int> run_program(const std::vector<std::string>& args);

// The test-only key pair's files.
std::filesystem::path test_secret_key();
std::filesystem::path test_public_key();
// The text of the test-only public-key file.
std::string test_public_key_file();

// Makes a new key pair without a password in `folder` ("other.key", "other.pub"); none when
// the program failed.
struct KeyPair {
  std::filesystem::path secret_key;
  std::filesystem::path public_key;
};
std::optional<KeyPair> make_key_pair(const std::filesystem::path& folder);

// The signature file that minisign makes for the file at `path` with `trusted_comment`, in the
// prehashed form or the legacy one; none when the program failed.
std::optional<std::string> sign_file(const std::filesystem::path& path,
                                     std::string_view trusted_comment, bool legacy = false,
                                     const std::filesystem::path& secret_key = test_secret_key());

// The same for bytes, written to a file in `folder` first.
std::optional<std::string> sign_bytes(std::span<const std::uint8_t> bytes,
                                      const std::filesystem::path& folder,
                                      std::string_view trusted_comment, bool legacy = false,
                                      const std::filesystem::path& secret_key = test_secret_key());

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace test_signing
