#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "framework/error.hpp"

namespace framework {

// The per-user folders of the application, named by its identifier.
class FolderResolver {
 public:
  explicit FolderResolver(std::string identifier);
  Result<std::filesystem::path> app_data_folder() const;   // $XDG_DATA_HOME/<identifier>
  Result<std::filesystem::path> app_cache_folder() const;  // $XDG_CACHE_HOME/<identifier>
  std::optional<std::filesystem::path> downloads_folder() const;  // XDG_DOWNLOAD_DIR

 private:
  std::string identifier_;
};

}  // namespace framework
