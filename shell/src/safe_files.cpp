#include "safe_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace pelmor {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

bool is_single_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::expected<UniqueFd, int> open_folder(const std::filesystem::path& base) {
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

// 0, or the errno of an unlink other than of something already gone.
int unlink_at(int parent, const char* name, int flags) {
  if (::unlinkat(parent, name, flags) == 0 || errno == ENOENT) return 0;
  return errno;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes directory `name` in `parent` depth first. Every step works relative to a descriptor
// opened without following links, so swapping a directory for a link midway cannot lead the
// removal outside the tree.
int remove_directory_at(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    // Replaced by a link or a file since it was examined: remove that instead.
    if (errno == ELOOP || errno == ENOTDIR) return unlink_at(parent, name, 0);
    return errno;
  }
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // Names are taken first and removed after, so the listing is not read while it changes.
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (!item) {
      if (errno != 0) return errno;
      break;
    }
    const std::string_view child = item->d_name;
    if (child != "." && child != "..") names.emplace_back(child);
  }
  const int dir_fd = ::dirfd(dir.get());
  for (const auto& child : names) {
    struct stat st {};
    if (::fstatat(dir_fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    const int error = S_ISDIR(st.st_mode) ? remove_directory_at(dir_fd, child.c_str())
                                          : unlink_at(dir_fd, child.c_str(), 0);
    if (error != 0) return error;
  }
  dir.reset();
  return unlink_at(parent, name, AT_REMOVEDIR);
}

}  // namespace

std::expected<UniqueFd, int> open_beneath(const std::filesystem::path& base,
                                          std::initializer_list<std::string_view> names) {
  auto current = open_folder(base);
  if (!current) return current;
  std::size_t index = 0;
  for (std::string_view name : names) {
    if (!is_single_component(name)) return std::unexpected(EINVAL);
    const bool last = ++index == names.size();
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK | O_NOCTTY : O_DIRECTORY);
    const int fd = ::openat(current->get(), std::string(name).c_str(), flags);
    if (fd < 0) return std::unexpected(errno);
    *current = UniqueFd(fd);
  }
  return current;
}

std::expected<std::size_t, int> read_full(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::expected<void, int> remove_tree(const std::filesystem::path& base, std::string_view name) {
  if (!is_single_component(name)) return std::unexpected(EINVAL);
  auto parent = open_folder(base);
  if (!parent) return std::unexpected(parent.error());
  const std::string child(name);
  struct stat st {};
  if (::fstatat(parent->get(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(errno);
  int error = 0;
  if (S_ISLNK(st.st_mode)) {
    error = unlink_at(parent->get(), child.c_str(), 0);
  } else if (S_ISDIR(st.st_mode)) {
    error = remove_directory_at(parent->get(), child.c_str());
  } else {
    error = ENOTDIR;
  }
  if (error != 0) return std::unexpected(error);
  return {};
}

}  // namespace pelmor
