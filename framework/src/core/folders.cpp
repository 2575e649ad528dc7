// The per-user folders after the XDG Base Directory and user-dirs conventions.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/folders.hpp"

namespace framework {

namespace {

namespace fs = std::filesystem;

// Only an absolute value counts; an unset, empty or relative variable is treated as absent, so a
// relative XDG path never resolves against the working folder.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || *value != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  // No HOME: the password database still knows the user's home.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 when it has no fixed limit; a 16384-byte buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A lookup error, no entry, or a missing or relative home gives no home at all.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/')
    return std::nullopt;
  return fs::path(found->pw_dir);
}

// $variable if set to an absolute path, else the home folder joined with `fallback`.
std::optional<fs::path> base_folder(const char* variable, const char* fallback) {
  if (auto set = absolute_env(variable)) return set;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / fallback;
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs: a quoted "$HOME/..." or absolute path.
std::optional<fs::path> user_dirs_download(const fs::path& home) {
  auto config = base_folder("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  std::optional<fs::path> result;
  // A missing file ends the loop at once with no result; otherwise every line is read and the last
  // valid entry wins.
  for (std::string line; std::getline(file, line);) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || std::string_view(line).substr(start, key.size()) != key)
      continue;
    std::string_view value = std::string_view(line).substr(start + key.size());
    // Only a double-quoted value is taken: XDG_DOWNLOAD_DIR="$HOME/Dl" gives home/Dl. An unquoted
    // or unterminated value, or a relative one like "Dl", leaves the result unchanged.
    if (value.size() < 2 || value.front() != '"') continue;
    auto close = value.find('"', 1);
    if (close == std::string_view::npos) continue;
    value = value.substr(1, close - 1);
    if (value.starts_with("$HOME/"))
      result = home / value.substr(6);
    else if (value == "$HOME")
      result = home;
    else if (value.starts_with('/'))
      result = fs::path(value);
  }
  return result;
}

Result<fs::path> app_folder(const char* variable, const char* fallback,
                            const std::string& identifier) {
  auto base = base_folder(variable, fallback);
  // With no base folder (no absolute variable and no home) the caller gets an error; with
  // XDG_DATA_HOME unset and HOME=/h the data folder is /h/.local/share/<identifier>.
  if (!base) return fail("unknown path");
  return *base / identifier;
}

}  // namespace

FolderResolver::FolderResolver(std::string identifier) : identifier_(std::move(identifier)) {}

Result<fs::path> FolderResolver::app_data_folder() const {
  return app_folder("XDG_DATA_HOME", ".local/share", identifier_);
}

Result<fs::path> FolderResolver::app_cache_folder() const {
  return app_folder("XDG_CACHE_HOME", ".cache", identifier_);
}

std::optional<fs::path> FolderResolver::downloads_folder() const {
  auto home = home_folder();
  if (!home) return std::nullopt;
  // The user-dirs entry wins; otherwise home/Downloads is returned without checking that it
  // exists.
  if (auto configured = user_dirs_download(*home)) return configured;
  return *home / "Downloads";
}

}  // namespace framework
