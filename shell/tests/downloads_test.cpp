// The main window's downloads on the headless backend: the engine's side is played by the test
// (it writes the file where the handler said and reports the finish), and so is the user, who
// answers the save dialogs.

#include "downloads/downloads.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "shell_app.hpp"

namespace pelmor {
namespace {

namespace fs = std::filesystem;
using framework::headless::DownloadOutcome;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DownloadFileName, KeepsAPlainNameOfTheProposedDestination) {
  const std::string a250(250, 'a'), b200(200, 'b');
  // Characters of two, three and four bytes, `count` times.
  auto times = [](std::string_view character, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += character;
    return text;
  };
  const std::string e_acute = "\xc3\xa9", go = "\xe8\xaa\x9e", face = "\xf0\x9f\x98\x80";
  const std::string e_acute_201 = times(e_acute, 201), go_100 = times(go, 100);
  struct Case {
    std::string proposed;
    std::string name;
  };
  const Case cases[] = {
      {"/home/u/Downloads/report.pdf", "report.pdf"},
      {"/home/u/Downloads/a\tb\xc2\x85"
       "c.txt",
       "abc.txt"},
      {"/d/" + a250, a250.substr(0, 200)},
      {"/d/" + std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x7f") + b200, b200},
      // Cut further to whole characters within 244 bytes, which the engine's name for the
      // unfinished file extends to the file system's 255.
      {"/d/" + e_acute_201, times(e_acute, 122)},
      {"/d/" + go_100, times(go, 81)},
      {"/d/" + times(e_acute, 122), times(e_acute, 122)},
      {"/d/" + times(e_acute, 122) + "a", times(e_acute, 122)},
      {"/d/" + times(e_acute, 121) + "ab", times(e_acute, 121) + "ab"},
      {"/d/" + times(go, 81) + ".pdf", times(go, 81) + "."},
      {"/d/" + times(face, 100) + ".txt", times(face, 61)},
      {"/d/" + go_100 + "\xff", "download"},
      {"/d/x\xe2\x80\xa8y", "x\xe2\x80\xa8y"},  // U+2028 is no control character
      {"/d/", "download"},
      {"", "download"},
      {"/d/\x01\x1f\xc2\x80\xc2\x9f", "download"},
      {"/d/bad\xff.bin", "download"},
      {"/d/" + a250 + "\xff", "download"},
      {"/d/..", "download"},
      {"/d/.\x01.", "download"},
      {"/d/.hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_file_name("/t/pelmor-downloads", c.proposed, 12),
              fs::path("/t/pelmor-downloads/12") / c.name)
        << c.proposed;
  }
}

class MainWindowDownloads : public test::ShellApp {
 protected:
  void SetUp() override {
    ShellApp::SetUp();
    home = fs::path(runtime_folder) / "home";
    fs::create_directories(home / "Downloads");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ASSERT_TRUE(start());
  }

  fs::path temporary_folder() const {
    return home / ".cache/org.example.shell-test/pelmor-downloads";
  }
  pelmor::Downloads& state() { return framework::app_state<pelmor::Downloads>(app()); }

  // The engine asks where download of `url` goes, proposing its own place for `name`.
  DownloadOutcome request(const std::string& url, const std::string& name = "report.pdf") {
    return driver->start_download("main", url, (home / "Downloads" / name).string());
  }
  // The engine has written `bytes` where the handler said, and reports the end.
  void finish(const DownloadOutcome& download, bool success = true,
              std::string_view bytes = "the bytes") {
    write_file(download.destination, bytes);
    driver->finish_download("main", download.id, "https://x.test/f", download.destination, success);
  }
  DownloadOutcome finished(const std::string& name, std::string_view bytes = "the bytes") {
    auto download = request("https://x.test/" + name, name);
    finish(download, true, bytes);
    return download;
  }
  std::vector<std::string> dialog_names() {
    std::vector<std::string> names;
    for (const auto& dialog : driver->open_save_dialogs()) names.push_back(dialog.proposed_name);
    return names;
  }

  fs::path home;
};

TEST_F(MainWindowDownloads, EachRequestTakesTheNextNumberAlsoWhenItIsRefused) {
  auto first = request("https://x.test/a");
  ASSERT_TRUE(first.allowed);
  EXPECT_EQ(first.destination, (temporary_folder() / "1" / "report.pdf").string());
  EXPECT_TRUE(fs::is_directory(temporary_folder() / "1"));

  // Number 2's folder cannot be made: the request is refused and the number is spent.
  write_file(temporary_folder() / "2", "in the way");
  auto refused = request("https://x.test/b");
  EXPECT_FALSE(refused.allowed);

  auto third = request("https://x.test/c", "c.zip");
  ASSERT_TRUE(third.allowed);
  EXPECT_EQ(third.destination, (temporary_folder() / "3" / "c.zip").string());
}

TEST_F(MainWindowDownloads, TheFirstDownloadOfARunClearsWhatEarlierRunsLeft) {
  write_file(temporary_folder() / "7" / "old.bin", "left over");
  EXPECT_TRUE(fs::exists(temporary_folder() / "7"));  // start-up leaves it alone
  ASSERT_TRUE(request("https://x.test/a").allowed);
  EXPECT_FALSE(fs::exists(temporary_folder() / "7"));

  write_file(temporary_folder() / "8" / "other.bin", "not this run's");
  ASSERT_TRUE(request("https://x.test/b").allowed);
  EXPECT_TRUE(fs::exists(temporary_folder() / "8" / "other.bin"));
}

TEST_F(MainWindowDownloads, TwoDownloadsOfOneUrlKeepTheirOwnFiles) {
  auto first = request("https://x.test/same", "same.txt");
  auto second = request("https://x.test/same", "same.txt");
  ASSERT_NE(first.destination, second.destination);
  // The later one finishes first and is saved with its own bytes.
  finish(second, true, "second");
  ASSERT_TRUE(driver->answer_save_dialog(home / "second.txt"));
  finish(first, true, "first");
  ASSERT_TRUE(driver->answer_save_dialog(home / "first.txt"));
  EXPECT_EQ(read_file(home / "second.txt"), "second");
  EXPECT_EQ(read_file(home / "first.txt"), "first");
}

TEST_F(MainWindowDownloads, DialogsOpenOneAtATimeInTheOrderTheDownloadsFinished) {
  finished("a.txt");
  finished("b.txt");
  ASSERT_THAT(dialog_names(), ElementsAre("a.txt"));
  const auto dialog = driver->open_save_dialogs().front();
  EXPECT_EQ(dialog.owner, "main");

  // One that finishes while a dialog is open waits behind those already queued.
  finished("c.txt");
  EXPECT_THAT(dialog_names(), ElementsAre("a.txt"));
  ASSERT_TRUE(driver->answer_save_dialog(std::nullopt));
  EXPECT_THAT(dialog_names(), ElementsAre("b.txt"));
  ASSERT_TRUE(driver->answer_save_dialog(std::nullopt));
  EXPECT_THAT(dialog_names(), ElementsAre("c.txt"));
  ASSERT_TRUE(driver->answer_save_dialog(std::nullopt));
  EXPECT_THAT(dialog_names(), ElementsAre());

  // The queue went idle: the next finished download opens its dialog at once.
  finished("d.txt");
  EXPECT_THAT(dialog_names(), ElementsAre("d.txt"));
}

// However a download ends, its numbered folder goes and no dialog is left open.
TEST_F(MainWindowDownloads, HowADownloadEnds) {
  fs::create_directories(home / "kept");
  struct Case {
    const char* name;
    bool transferred;
    std::vector<std::optional<fs::path>> answers;  // the user's, one per dialog in turn
    std::optional<fs::path> saved;                 // where the bytes arrive
    std::string complaint;                         // how standard error begins; empty: silent
  };
  const Case cases[] = {
      {"failed transfer", false, {}, std::nullopt, ""},
      {"saved", true, {home / "kept" / "a copy.txt"}, home / "kept" / "a copy.txt", ""},
      {"cancelled", true, {std::nullopt}, std::nullopt, ""},
      {"nowhere to keep it, then cancelled",
       true,
       {home / "missing" / "a.txt", std::nullopt},
       std::nullopt,
       "pelmor: could not save a download: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto download = request("https://x.test/a", "a.txt");
    finish(download, c.transferred, "payload \x01\x02");
    testing::internal::CaptureStderr();
    for (const auto& answer : c.answers) {
      ASSERT_THAT(dialog_names(), ElementsAre("a.txt"));
      ASSERT_TRUE(driver->answer_save_dialog(answer));
    }
    const std::string complaint = testing::internal::GetCapturedStderr();
    if (c.complaint.empty()) {
      EXPECT_EQ(complaint, "");
    } else {
      EXPECT_THAT(complaint, StartsWith(c.complaint));
    }
    EXPECT_THAT(dialog_names(), ElementsAre());
    EXPECT_FALSE(fs::exists(fs::path(download.destination).parent_path()));
    if (c.saved) {
      EXPECT_EQ(read_file(*c.saved), "payload \x01\x02");
    }
  }
  // A finish the handler never allowed is no download of its own.
  driver->finish_download("main", 1000, "https://x.test/a", std::nullopt, true);
  EXPECT_THAT(dialog_names(), ElementsAre());
}

TEST_F(MainWindowDownloads, StartFoldersFollowTheLastChosenPathAndSurviveCancels) {
  std::vector<std::optional<fs::path>> starts;
  auto next_start = [&] {
    const auto dialogs = driver->open_save_dialogs();
    return dialogs.empty() ? std::optional<fs::path>(fs::path("<no dialog>"))
                           : dialogs.front().start_folder;
  };
  finished("a.txt");
  starts.push_back(next_start());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(driver->answer_save_dialog(home / "one" / "a.txt"));  // no such folder: it fails
  EXPECT_THAT(testing::internal::GetCapturedStderr(), StartsWith("pelmor: could not save"));
  starts.push_back(next_start());  // offered again
  fs::create_directories(home / "two");
  ASSERT_TRUE(driver->answer_save_dialog(home / "two" / "a.txt"));
  finished("b.txt");
  starts.push_back(next_start());
  ASSERT_TRUE(driver->answer_save_dialog(std::nullopt));
  finished("c.txt");
  starts.push_back(next_start());
  EXPECT_THAT(starts, ElementsAre(home / "Downloads", home / "one", home / "two", home / "two"));
}

// A move fails across volumes; the copy then has to do. The failures are stood in for, as a
// second volume cannot be had on one test folder.
struct SaveCase {
  const char* name;
  bool move_fails;
  bool copy_fails;
};

class SavingWhenOperationsFail : public MainWindowDownloads,
                                 public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SavingWhenOperationsFail, KeepsTheDownloadUntilItIsSavedOrCancelled) {
  const auto& c = GetParam();
  auto& files = state().files;
  auto real_move = files.move;
  auto real_copy = files.copy;
  int failures_left = 1;  // the first attempt fails, a second place works
  files.move = [&](const fs::path& from, const fs::path& to) -> std::expected<void, int> {
    if (c.move_fails) return std::unexpected(EXDEV);
    return real_move(from, to);
  };
  files.copy = [&](const fs::path& from, const fs::path& to) -> std::expected<void, int> {
    if (c.copy_fails && failures_left-- > 0) return std::unexpected(ENOSPC);
    return real_copy(from, to);
  };
  auto download = finished("a.txt", "contents");
  finished("b.txt");
  const fs::path numbered = fs::path(download.destination).parent_path();

  testing::internal::CaptureStderr();
  ASSERT_TRUE(driver->answer_save_dialog(home / "a.txt"));
  const std::string written = testing::internal::GetCapturedStderr();
  if (!c.copy_fails) {
    EXPECT_EQ(written, "");
    EXPECT_EQ(read_file(home / "a.txt"), "contents");
    EXPECT_FALSE(fs::exists(numbered));
    EXPECT_THAT(dialog_names(), ElementsAre("b.txt"));
    return;
  }
  // Both failed: one line, the file still there, and its dialog again before the next one.
  EXPECT_THAT(written, StartsWith("pelmor: could not save a download: No space left on device "
                                  "(os error 28)"));
  EXPECT_THAT(written, HasSubstr(download.destination));
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
  EXPECT_FALSE(fs::exists(home / "a.txt"));
  EXPECT_EQ(read_file(download.destination), "contents");
  ASSERT_THAT(dialog_names(), ElementsAre("a.txt"));
  EXPECT_EQ(driver->open_save_dialogs().front().start_folder, home);

  ASSERT_TRUE(driver->answer_save_dialog(home / "elsewhere.txt"));
  EXPECT_EQ(read_file(home / "elsewhere.txt"), "contents");
  EXPECT_FALSE(fs::exists(numbered));
  EXPECT_THAT(dialog_names(), ElementsAre("b.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SavingWhenOperationsFail,
                         ::testing::Values(SaveCase{"MoveFailsCopyWorks", true, false},
                                           SaveCase{"BothFail", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The cache folder need not exist: it is made with the download's folder. Where none can be
// made, the download is refused and nothing shows.
TEST_F(MainWindowDownloads, WhereTheCacheFolderIsMissing) {
  write_file(home / "a-file", "in the way");
  struct Case {
    const char* name;
    fs::path cache;
    bool allowed;
  };
  const Case cases[] = {
      {"not made yet", home / "fresh" / "cache", true},
      {"a file in its place", home / "a-file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("XDG_CACHE_HOME", c.cache.c_str(), 1);
    auto download = request("https://x.test/a", "a.txt");
    EXPECT_EQ(download.allowed, c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(read_file(home / "a-file"), "in the way");
      EXPECT_THAT(dialog_names(), ElementsAre());
      continue;
    }
    EXPECT_EQ(fs::path(download.destination).parent_path().parent_path(),
              c.cache / "org.example.shell-test" / "pelmor-downloads");
    finish(download, true, "fresh");
    ASSERT_THAT(dialog_names(), ElementsAre("a.txt"));
    ASSERT_TRUE(driver->answer_save_dialog(home / "a.txt"));
    EXPECT_EQ(read_file(home / "a.txt"), "fresh");
  }
}

// A dialog still open when the application ends is answered into nothing: the file stays in its
// folder for the next run's first download to clear.
TEST_F(MainWindowDownloads, ADialogAnsweredAfterTheApplicationEndedChangesNothing) {
  auto download = finished("a.txt", "late");
  ASSERT_THAT(dialog_names(), ElementsAre("a.txt"));
  driver->request_close("main");
  ASSERT_TRUE(driver->ended());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(driver->answer_save_dialog(home / "late.txt"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(home / "late.txt"));
  EXPECT_EQ(read_file(download.destination), "late");
  EXPECT_THAT(dialog_names(), ElementsAre());
}

// The temporary download folder is emptied behind the user: a place chosen in it is no place to
// keep the file, which stays where it is and is offered again.
TEST_F(MainWindowDownloads, APlaceInTheTemporaryFolderIsRefusedAndTheFileKept) {
  fs::create_directory_symlink(temporary_folder(), home / "link-to-temporary");
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& file)> chosen;
  };
  const Case cases[] = {
      {"the file itself", [](const fs::path& file) { return file; }},
      {"beside it", [](const fs::path& file) { return file.parent_path() / "other.txt"; }},
      {"in another download's folder",
       [&](const fs::path&) {
         fs::create_directories(temporary_folder() / "99");
         return temporary_folder() / "99" / "a.txt";
       }},
      {"in the folder itself", [&](const fs::path&) { return temporary_folder() / "a.txt"; }},
      {"through a link to it",
       [&](const fs::path& file) {
         return home / "link-to-temporary" / file.parent_path().filename() / "other.txt";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = finished("a.txt", "contents").destination;
    const fs::path chosen = c.chosen(file);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(driver->answer_save_dialog(chosen));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pelmor: could not save a download: the chosen place lies in the temporary "
              "download folder; it stays at " +
                  file.string() + " until it is saved elsewhere\n");
    EXPECT_EQ(read_file(file), "contents");
    if (chosen != file) {
      EXPECT_FALSE(fs::exists(chosen));
    }
    ASSERT_THAT(dialog_names(), ElementsAre("a.txt"));

    ASSERT_TRUE(driver->answer_save_dialog(home / "a.txt"));
    EXPECT_EQ(read_file(home / "a.txt"), "contents");
    EXPECT_FALSE(fs::exists(file.parent_path()));
    fs::remove(home / "a.txt");
  }
}

}  // namespace
}  // namespace pelmor
