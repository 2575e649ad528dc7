/*
 * Runs the minisign program as a child process to make key pairs and signature files for tests,
 * and reads and writes the files involved. run_program spawns a program from an argument list and
 * waits for it to exit. make_key_pair and sign_file build minisign command lines on top of it.
 * sign_bytes writes its bytes to a file first and hands that file to sign_file, and signatures
 * come back as the text of the file minisign wrote.
 */
#include "test_signing.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

extern char** environ;

namespace test_signing {

std::optional<int> run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers point into `args`, which outlives the spawn; argv[0] must be a path, since
  // posix_spawn does no PATH search.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // posix_spawn needs the argument list to end in a null pointer.
  argv.push_back(nullptr);
  // Quiet: the program's chatter would only fill the test log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to /dev/null; standard error still reaches the test log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return std::nullopt;
  int status = 0;
  // A child killed by a signal counts as a failure, like one that could not be started.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::filesystem::path test_secret_key() {
  return std::filesystem::path(TEST_KEY_DIR) / "update-test-only.key";
}

std::filesystem::path test_public_key() {
  return std::filesystem::path(TEST_KEY_DIR) / "update-test-only.pub";
}

std::string test_public_key_file() {
  return read_file(test_public_key());
}

std::optional<KeyPair> make_key_pair(const std::filesystem::path& folder) {
  KeyPair pair{folder / "other.key", folder / "other.pub"};
  // -W makes the secret key without a password; the names inside `folder` are fixed, so a second
  // call in the same folder aims at the same two files.
  const auto status = run_program({MINISIGN_PROGRAM, "-G", "-W", "-f", "-p",
                                   pair.public_key.string(), "-s", pair.secret_key.string()});
  if (status != 0) return std::nullopt;
  return pair;
}

std::optional<std::string> sign_file(const std::filesystem::path& path,
                                     std::string_view trusted_comment, bool legacy,
                                     const std::filesystem::path& secret_key) {
  // minisign writes the signature beside the file, e.g. fixtures/a.bin gives
  // fixtures/a.bin.minisig, which is read back below.
  const auto signature_path = path.string() + ".minisig";
  std::vector<std::string> args{MINISIGN_PROGRAM,
                                "-S",
                                "-s",
                                secret_key.string(),
                                "-m",
                                path.string(),
                                "-x",
                                signature_path,
                                "-t",
                                std::string(trusted_comment)};
  if (legacy) args.push_back("-l");
  // An empty optional also compares unequal to 0, so a program that never started or did not exit
  // normally fails here too.
  if (run_program(args) != 0) return std::nullopt;
  return read_file(signature_path);
}

std::optional<std::string> sign_bytes(std::span<const std::uint8_t> bytes,
                                      const std::filesystem::path& folder,
                                      std::string_view trusted_comment, bool legacy,
                                      const std::filesystem::path& secret_key) {
  // Every call in one folder reuses signed.bin and signed.bin.minisig, overwriting the previous
  // ones.
  const auto path = folder / "signed.bin";
  write_file(path, bytes);
  return sign_file(path, trusted_comment, legacy, secret_key);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Any earlier content of the file is discarded.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_signing
