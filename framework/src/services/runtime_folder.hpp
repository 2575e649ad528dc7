#pragma once

#include <filesystem>
#include <string_view>

#include "framework/error.hpp"

namespace framework {

// The user's runtime folder: $XDG_RUNTIME_DIR when it is set to an absolute path, else
// "/tmp/<identifier>-<uid>", created private (0700) and checked to be a folder of this user's
// that no one else may enter, so that no other user can plant or read a socket there.
Result<std::filesystem::path> user_runtime_folder(std::string_view identifier);

}  // namespace framework
