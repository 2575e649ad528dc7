#include "safe_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

struct Identity {
  dev_t device;
  ino_t inode;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// One directory on the way down: how its parent names it, what it is, and the directories
// inside it that are still to be removed.
struct Level {
  std::string name;
  Identity identity;
  std::vector<std::string> subfolders;
};

// Takes every name out of the directory open as `fd`: removes the items that are no directories
// (a link among them is removed itself) and answers the directories. The descriptor is used up.
std::expected<std::vector<std::string>, int> clear_files(int fd) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  // Names are taken first and removed after, so the listing is not read while it changes.
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (!item) {
      if (errno != 0) return std::unexpected(errno);
      break;
    }
    const std::string_view child = item->d_name;
    if (child != "." && child != "..") names.emplace_back(child);
  }
  const int dir_fd = ::dirfd(dir.get());
  std::vector<std::string> subfolders;
  for (auto& child : names) {
    struct stat st {};
    if (::fstatat(dir_fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(errno);
    }
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(std::move(child));
    } else if (const int error = unlink_at(dir_fd, child.c_str(), 0); error != 0) {
      return std::unexpected(error);
    }
  }
  return subfolders;
}

// Opens directory `name` in `parent` without following a link; ENOENT when it is gone.
int open_subfolder(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes directory `name` in `parent` with everything in it, depth first. However deep the tree,
// it holds two descriptors and no stack frame per level: the way down is kept as data, and the
// way up is each directory's "..", taken only when it is still the directory that was left (a
// tree moved elsewhere meanwhile is not followed). Every step works relative to a descriptor
// opened without following links, so swapping a directory for a link midway cannot lead the
// removal outside the tree.
int remove_directory_at(int parent, const char* name) {
  struct stat st {};
  int fd = open_subfolder(parent, name);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    // Replaced by a link or a file since it was examined: remove that instead.
    if (errno == ELOOP || errno == ENOTDIR) return unlink_at(parent, name, 0);
    return errno;
  }
  UniqueFd current(fd);
  if (::fstat(current.get(), &st) != 0) return errno;
  std::vector<Level> path;
  path.push_back({name, {st.st_dev, st.st_ino}, {}});
  bool cleared = false;  // the files of the deepest level are gone
  while (true) {
    Level& level = path.back();
    if (!cleared) {
      const int listing = ::dup(current.get());
      if (listing < 0) return errno;
      auto subfolders = clear_files(listing);
      if (!subfolders) return subfolders.error();
      level.subfolders = std::move(*subfolders);
      cleared = true;
    }
    if (!level.subfolders.empty()) {
      std::string child = std::move(level.subfolders.back());
      level.subfolders.pop_back();
      const int child_fd = open_subfolder(current.get(), child.c_str());
      if (child_fd < 0) {
        if (errno == ENOENT) continue;
        if (errno == ELOOP || errno == ENOTDIR) {
          if (const int error = unlink_at(current.get(), child.c_str(), 0); error != 0)
            return error;
          continue;
        }
        return errno;
      }
      UniqueFd opened(child_fd);
      if (::fstat(opened.get(), &st) != 0) return errno;
      path.push_back({std::move(child), {st.st_dev, st.st_ino}, {}});
      current = std::move(opened);
      cleared = false;
      continue;
    }
    // Everything inside is gone: leave the directory and remove it from its parent.
    const std::string done = std::move(level.name);
    path.pop_back();
    if (path.empty()) break;
    const int up_fd = ::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up_fd < 0) return errno;
    UniqueFd up(up_fd);
    if (::fstat(up.get(), &st) != 0) return errno;
    if (Identity{st.st_dev, st.st_ino} != path.back().identity) return EXDEV;
    current = std::move(up);
    if (const int error = unlink_at(current.get(), done.c_str(), AT_REMOVEDIR); error != 0)
      return error;
  }
  current = UniqueFd();
  return unlink_at(parent, name, AT_REMOVEDIR);
}

}  // namespace

std::expected<UniqueFd, int> open_beneath(int base, std::initializer_list<std::string_view> names,
                                          OpenAs last_as) {
  const int LAST = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                   (last_as == OpenAs::Folder ? O_DIRECTORY : 0);
  std::string path;
  for (std::string_view name : names) {
    if (!is_single_component(name)) return std::unexpected(EINVAL);
    if (!path.empty()) path += '/';
    path += name;
  }
  if (path.empty()) {
    const int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
  }
  // One call where the kernel has it: every component beneath `base`, none through a link.
  open_how how{};
  how.flags = LAST;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long opened = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
  if (opened >= 0) return UniqueFd(static_cast<int>(opened));
  if (errno != ENOSYS) return std::unexpected(errno);
  // Else a step at a time, each folder opened without following a link.
  UniqueFd current;
  int at = base;
  std::size_t index = 0;
  for (std::string_view name : names) {
    const bool last = ++index == names.size();
    const int fd = ::openat(at, std::string(name).c_str(),
                            last ? LAST : O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
    if (fd < 0) return std::unexpected(errno);
    current = UniqueFd(fd);
    at = fd;
  }
  return current;
}

std::expected<UniqueFd, int> open_beneath(const std::filesystem::path& base,
                                          std::initializer_list<std::string_view> names) {
  auto folder = open_folder(base);
  if (!folder || names.size() == 0) return folder;
  return open_beneath(folder->get(), names);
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
