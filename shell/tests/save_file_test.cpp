/*
 * Tests `copy_file_into_place` and `move_file` inside a fresh temporary folder for each test. A
 * copy must replace the destination with the whole source and the source's permission bits,
 * leaving no other entry in the destination folder. A copy cut short must leave the old file
 * untouched. Failures come back as `std::unexpected` holding the system's errno value.
 */
#include "downloads/save_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pelmor {
namespace {

namespace fs = std::filesystem;

class SaveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "save-file-XXXXXX").string();
    // `mkdtemp` rewrites the X's in place to make a unique folder; a failed ASSERT in `SetUp`
    // skips the test body.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "chosen");
  }
  void TearDown() override { fs::remove_all(root); }

  void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts every entry in the folder, so a temporary file left beside the destination would be
  // counted too.
  std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
  }

  fs::path root;
};

TEST_F(SaveFile, CopyReplacesAFileWithTheWholeCopyAndItsMode) {
  const std::string bytes(300'000, 'x');
  write(root / "source", bytes);
  fs::permissions(root / "source", fs::perms(0640));
  write(root / "chosen" / "f", "old");
  ASSERT_TRUE(copy_file_into_place(root / "source", root / "chosen" / "f"));
  EXPECT_EQ(read(root / "chosen" / "f"), bytes);
  EXPECT_EQ(fs::status(root / "chosen" / "f").permissions(), fs::perms(0640));
  // Exactly one entry: the replaced file, with nothing left over from the copy.
  EXPECT_EQ(entries(root / "chosen"), 1u);
  EXPECT_EQ(read(root / "source"), bytes);
}

TEST_F(SaveFile, ACopyThatFailsHalfWayLeavesTheOldFileWhole) {
  write(root / "source", std::string(64 * 1024, 'n'));
  write(root / "chosen" / "f", "the user's old file");
  // The file-size limit stops the copy after its first few kilobytes.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the file-size limit raises SIGXFSZ, whose default action ends the process.
  // Ignoring it makes the write fail with EFBIG instead.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, to 4096 bytes, far below the 64 KiB source.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal action are restored right after this call, before any expectation
  // runs.
  auto copied = copy_file_into_place(root / "source", root / "chosen" / "f");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_EQ(copied, std::unexpected(EFBIG));
  EXPECT_EQ(read(root / "chosen" / "f"), "the user's old file");
  EXPECT_EQ(entries(root / "chosen"), 1u);
}

TEST_F(SaveFile, FailuresAreTheSystemsErrors) {
  write(root / "source", "s");
  EXPECT_EQ(copy_file_into_place(root / "missing", root / "chosen" / "f"), std::unexpected(ENOENT));
  EXPECT_EQ(copy_file_into_place(root / "source", root / "nowhere" / "f"), std::unexpected(ENOENT));
  // Copying a folder as the source fails with EINVAL.
  EXPECT_EQ(copy_file_into_place(root / "chosen", root / "f"), std::unexpected(EINVAL));
  EXPECT_EQ(move_file(root / "source", root / "nowhere" / "f"), std::unexpected(ENOENT));
  // A successful move leaves one file holding the source's bytes.
  EXPECT_TRUE(move_file(root / "source", root / "chosen" / "f"));
  EXPECT_EQ(read(root / "chosen" / "f"), "s");
  EXPECT_EQ(entries(root / "chosen"), 1u);
}

}  // namespace
}  // namespace pelmor
