// The per-user folders from the XDG environment and user-dirs.dirs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "framework/folders.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  // Records the value the variable had before this change. When a name is set twice, the first
  // saved entry holds its original value.
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }
  ~Environment() {
    // Restores in reverse order, so a variable set twice ends with the value saved first, which is
    // the one from before the test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class Folders : public ::testing::Test {
 protected:
  // The folder name includes the process id and the test name, so parallel runs and separate tests
  // never share a HOME.
  void SetUp() override {
    home = fs::temp_directory_path() /
           ("folders-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(home / ".config");
    env.set("HOME", home.string());
    // The XDG variables are unset so that each folder falls back to its default under HOME unless
    // a test sets it.
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_CACHE_HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);
  }
  void TearDown() override { fs::remove_all(home); }
  void user_dirs(const std::string& text) {
    // The ofstream truncates the file, so each call replaces the whole user-dirs.dirs file rather
    // than appending to it.
    std::ofstream(home / ".config" / "user-dirs.dirs") << text;
  }

  fs::path home;
  Environment env;
  // The resolver is built before any test changes the environment. The results change after each
  // env.set, so it reads the environment at every call.
  FolderResolver folders{"org.example.app"};
};

TEST_F(Folders, DataAndCacheFollowXdgOrTheHomeDefaults) {
  EXPECT_EQ(*folders.app_data_folder(), home / ".local/share/org.example.app");
  EXPECT_EQ(*folders.app_cache_folder(), home / ".cache/org.example.app");
  env.set("XDG_DATA_HOME", "/data");
  env.set("XDG_CACHE_HOME", "/cache");
  EXPECT_EQ(*folders.app_data_folder(), fs::path("/data/org.example.app"));
  EXPECT_EQ(*folders.app_cache_folder(), fs::path("/cache/org.example.app"));
  // A relative value is not a valid XDG setting and is ignored.
  env.set("XDG_DATA_HOME", "relative");
  EXPECT_EQ(*folders.app_data_folder(), home / ".local/share/org.example.app");
}

TEST_F(Folders, DownloadsComeFromUserDirs) {
  struct Case {
    std::string file;
    fs::path expected;
  };
  // With an empty file the default is HOME/Downloads. "$HOME" is expanded, comment lines and
  // leading spaces are skipped, and relative or unquoted values fall back to the default.
  const std::vector<Case> cases = {
      {"", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", home / "Téléchargements"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=unquoted\n", home / "Downloads"},
  };
  for (const auto& c : cases) {
    user_dirs(c.file);
    EXPECT_EQ(folders.downloads_folder(), c.expected) << c.file;
  }
}

TEST_F(Folders, UserDirsAreReadFromXdgConfigHome) {
  fs::create_directories(home / "conf");
  std::ofstream(home / "conf" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n";
  // XDG_CONFIG_HOME replaces HOME/.config as the place where user-dirs.dirs is looked for.
  env.set("XDG_CONFIG_HOME", (home / "conf").string());
  EXPECT_EQ(folders.downloads_folder(), home / "dl");
}

}  // namespace
}  // namespace framework
