// The three page-driven download commands, which this platform answers without saving anything,
// and the appending of Base64 pieces behind `download_append`.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "command_test_app.hpp"
#include "downloads/downloads.hpp"

namespace pelmor {
namespace {

namespace fs = std::filesystem;
using framework::headless::CommandAnswer;

// The answer download_begin and download_finish give once their args parse; the platform's webview
// does the saving, so these commands always refuse.
constexpr const char* ENGINE_SAVES = "the webview saves downloads on this platform";

class DownloadCommands : public test::CommandTestApp {
 protected:
  // Wraps the fixture's call so each case names only the command and its JSON args.
  CommandAnswer call(const std::string& name, const std::string& args) {
    return CommandTestApp::call({.name = name, .args_json = args});
  }
};

TEST_F(DownloadCommands, AnswerAsThePlatformHasIt) {
  // One character over MAX_PIECE_CHARS, so the piece is refused by length before any decoding
  // happens.
  const std::string too_long(MAX_PIECE_CHARS + 1, '!');
  // Exactly at the limit, so the piece passes the size check and fails in the decoder on its first
  // '!' (symbol 33, offset 0).
  const std::string longest(MAX_PIECE_CHARS, '!');
  struct Case {
    std::string name, args;
    CommandAnswer answer;
  };
  // download_finish answers the same for a missing id, a null id or the largest 64-bit id; only a
  // missing ok fails parsing. The append cases show the order of checks: piece length, then Base64
  // validity, then the id lookup. So an empty piece still reaches the lookup, and ids 1 and 99
  // have no entry.
  const Case cases[] = {
      {"download_begin", R"({"name":"a.pdf","mime":"application/pdf"})", {false, ENGINE_SAVES}},
      {"download_begin",
       R"({"mime":"x"})",
       {false,
        "invalid args `name` for command `download_begin`: command download_begin missing "
        "required key name"}},
      {"download_finish", R"({"ok":true})", {false, ENGINE_SAVES}},
      {"download_finish", R"({"id":null,"ok":false})", {false, ENGINE_SAVES}},
      {"download_finish", R"({"id":18446744073709551615,"ok":true})", {false, ENGINE_SAVES}},
      {"download_finish",
       R"({"id":3})",
       {false,
        "invalid args `ok` for command `download_finish`: command download_finish missing "
        "required key ok"}},
      {"download_append", R"({"id":1,"base64":")" + too_long + R"("})", {false, "piece too large"}},
      {"download_append",
       R"({"id":1,"base64":")" + longest + R"("})",
       {false, "Invalid symbol 33, offset 0."}},
      {"download_append", R"({"id":1,"base64":"Zm9vY"})", {false, "Invalid input length: 5"}},
      {"download_append", R"({"id":1,"base64":"Zg"})", {false, "Invalid padding"}},
      {"download_append",
       R"({"id":1,"base64":"Zh=="})",
       {false, "Invalid last symbol 104, offset 1."}},
      {"download_append", R"({"id":1,"base64":""})", {false, "no such download"}},
      {"download_append", R"({"id":99,"base64":"Zm9v"})", {false, "no such download"}},
  };
  // Only the first 60 characters of args are printed, so a failing oversized case does not flood
  // the log.
  for (const auto& c : cases)
    EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args.substr(0, 60);
  // An id that is no unsigned number is refused before any body runs.
  EXPECT_EQ(call("download_append", R"({"id":-1,"base64":""})").text.substr(0, 49),
            "invalid args `id` for command `download_append`: ");
}

TEST_F(DownloadCommands, FinishingAPendingDownloadRemovesItsFolder) {
  // The folder's last part is the id 41, matching the entry registered below.
  const fs::path folder = fs::path(::testing::TempDir()) / "pending-finish" / "41";
  fs::create_directories(folder);
  std::ofstream(folder / "half.bin") << "half";
  {
    // The entry is added under the registry's own mutex.
    auto& pending = pending_downloads();
    std::lock_guard lock(pending.mutex);
    pending.entries[41] = PendingDownload{folder / "half.bin", "text/plain", 4};
  }
  // Even with a pending entry, finish answers ENGINE_SAVES; its side effects are checked next.
  EXPECT_EQ(call("download_finish", R"({"id":41,"ok":true})"),
            (CommandAnswer{false, ENGINE_SAVES}));
  EXPECT_FALSE(fs::exists(folder));
  // Finding nothing to take shows the entry went along with its folder.
  EXPECT_FALSE(take_pending_download(pending_downloads(), 41));
  fs::remove_all(folder.parent_path());
}

class AppendPiece : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps this folder apart from other runs sharing TempDir.
    folder = fs::path(::testing::TempDir()) / ("append-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Makes the empty target file, since an append never creates one.
    std::ofstream(folder / "file.bin").flush();
    pending.entries[5] = PendingDownload{folder / "file.bin", "", 0};
  }
  void TearDown() override { fs::remove_all(folder); }
  std::string contents() {
    std::ifstream in(folder / "file.bin", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder;
  // A registry of the fixture's own, separate from pending_downloads(), driven directly through
  // append_download_piece.
  PendingDownloads pending;
};

TEST_F(AppendPiece, AppendsDecodedBytesInOrder) {
  // Pieces decode to "foo", nothing and "bar\0", so written ends at 3 + 0 + 4 = 7, the NUL
  // included.
  EXPECT_TRUE(append_download_piece(pending, 5, "Zm9v"));
  EXPECT_TRUE(append_download_piece(pending, 5, ""));
  EXPECT_TRUE(append_download_piece(pending, 5, "YmFyAA=="));
  EXPECT_EQ(contents(), std::string("foobar\0", 7));
  EXPECT_EQ(pending.entries[5].written, 7u);
}

TEST_F(AppendPiece, RefusesEverythingPastTwoGibibytes) {
  // Three bytes short of the bound: "Zm9v" adds three and lands exactly on it, then "YQ==" adds
  // one too many.
  pending.entries[5].written = MAX_DOWNLOAD_BYTES - 3;
  EXPECT_TRUE(append_download_piece(pending, 5, "Zm9v"));  // exactly the bound
  EXPECT_EQ(append_download_piece(pending, 5, "YQ=="), std::unexpected("file too large"));
  // The refused byte stays counted, so an empty piece is refused too.
  EXPECT_EQ(append_download_piece(pending, 5, ""), std::unexpected("file too large"));
  // Nothing from the refused pieces reached the file.
  EXPECT_EQ(contents(), "foo");
}

TEST_F(AppendPiece, NeverCreatesAMissingFile) {
  // With the file gone, the append cannot open it, and the operating system's error text comes
  // back.
  fs::remove(folder / "file.bin");
  EXPECT_EQ(append_download_piece(pending, 5, "Zm9v"),
            std::unexpected("No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(folder / "file.bin"));
  // The three decoded bytes are counted although the write failed.
  EXPECT_EQ(pending.entries[5].written, 3u);
}

}  // namespace
}  // namespace pelmor
