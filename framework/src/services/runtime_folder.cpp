/*
 * Finds a folder for this user's runtime files: the XDG runtime folder when it is set to an
 * absolute path, else a folder under /tmp that is created or reused only after checking that it is
 * private.
 */
#include "services/runtime_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace framework {

Result<std::filesystem::path> user_runtime_folder(std::string_view identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    return std::filesystem::path(runtime);

  const std::string folder = "/tmp/" + std::string(identifier) + "-" +
                             std::to_string(static_cast<unsigned long>(getuid()));
  // An existing folder is reused, so lstat below, which does not follow links, must show a real
  // folder owned by this uid with no group or other permission bits.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create the runtime folder " + folder + ": " + std::strerror(errno));
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0)
    return fail("cannot inspect the runtime folder " + folder + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 0077) != 0)
    return fail("the runtime folder " + folder + " is not a private folder of this user");
  return std::filesystem::path(folder);
}

}  // namespace framework
