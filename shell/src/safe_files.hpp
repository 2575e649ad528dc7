#pragma once

// File access below a trusted folder that never follows a symbolic link found there, so that a
// link planted inside the folder cannot redirect a read, or a removal, to anything outside it.
// Failures are errno values.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace pelmor {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// What the last name opened by `open_beneath` must be.
enum class OpenAs { Readable, Folder };

// Opens `base` (links in it followed: it is trusted), then each of `names` in turn beneath it,
// the last one for reading (as a directory when `last_as` says so: anything else is then ENOTDIR)
// and all others as directories, none of them through a link. Each name must be a single path
// component. Opening does not block on a pipe or device.
std::expected<UniqueFd, int> open_beneath(const std::filesystem::path& base,
                                          std::initializer_list<std::string_view> names);
// The same beneath the folder open as `base`; with no names, a second descriptor of it.
std::expected<UniqueFd, int> open_beneath(int base, std::initializer_list<std::string_view> names,
                                          OpenAs last_as = OpenAs::Readable);

// Reads from the current position until `size` bytes are in `buffer` or the file ends; answers
// how many were read.
std::expected<std::size_t, int> read_full(int fd, char* buffer, std::size_t size);

// Removes directory `name` in `base` with everything in it, however deep, with a bounded stack
// and a few descriptors. A link is removed, never followed, whether it is `name` itself or found
// inside. Something that disappears meanwhile counts as removed; a missing `name` (or `base`) is
// ENOENT, and a `name` that is neither a directory nor a link is ENOTDIR and stays.
std::expected<void, int> remove_tree(const std::filesystem::path& base, std::string_view name);

}  // namespace pelmor
