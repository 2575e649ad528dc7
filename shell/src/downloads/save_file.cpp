/*
 * Puts a finished download at its chosen path, either by renaming it or by copying it into a new
 * file in the destination's folder that then takes the destination's name. Failures come back as
 * errno values.
 */
#include "downloads/save_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "safe_files.hpp"

namespace pelmor {

namespace fs = std::filesystem;

std::expected<void, int> move_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

namespace {

// Copies every byte of `in` to `out`, both at their starts.
std::expected<void, int> copy_bytes(int in, int out) {
  // Each call copies at most this many bytes; the loop repeats until a call copies none, at the
  // source's end.
  constexpr std::size_t CHUNK = 1 << 30;
  while (true) {
    const ssize_t sent = ::sendfile(out, in, nullptr, CHUNK);
    if (sent == 0) return {};
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
  }
}

// Writes the copy of `in` (of `mode`) to the new file `out`, durably, before it takes a name.
std::expected<void, int> fill(int in, int out, mode_t mode) {
  if (auto copied = copy_bytes(in, out); !copied) return copied;
  // Only the permission bits are copied, since mkostemp creates the file as 0600.
  if (::fchmod(out, mode & 07777) != 0) return std::unexpected(errno);
  if (::fsync(out) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

std::expected<void, int> copy_file_into_place(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(errno);
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return std::unexpected(errno);
  if (!S_ISREG(source.st_mode)) return std::unexpected(EINVAL);

  const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
  // mkostemp fills the six X's with a unique suffix; being in `to`'s folder keeps the final rename
  // on one volume.
  std::string temporary = (folder / ".pelmor-save-XXXXXX").string();
  UniqueFd out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (out.get() < 0) return std::unexpected(errno);

  auto written = fill(in.get(), out.get(), source.st_mode);
  // Released first so the descriptor is closed once; a failed close can mean lost writes.
  const int closing = ::close(out.release());
  if (written && closing != 0) written = std::unexpected(errno);
  if (written && ::rename(temporary.c_str(), to.c_str()) != 0) written = std::unexpected(errno);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace pelmor
