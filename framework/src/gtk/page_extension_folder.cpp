/*
 * Finds the page extension's folder by trying the executable's own folder, read through
 * /proc/self/exe, before the build's; a folder counts only when the extension is a regular file in
 * it.
 */
#include "gtk/page_extension_folder.hpp"

#include <system_error>

namespace framework::gtk {

namespace {

constexpr const char* EXTENSION_FILE = "libframework_page_extension.so";

bool holds_extension(const std::filesystem::path& folder) {
  // With the error code, an unreadable path yields false instead of throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(folder / EXTENSION_FILE, error);
}

}  // namespace

Result<std::filesystem::path> page_extension_folder() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    auto beside = executable.parent_path() / "page-extension";
    if (holds_extension(beside)) return beside;
  }
  std::filesystem::path built = FRAMEWORK_PAGE_EXTENSION_DIR;
  if (holds_extension(built)) return built;
  return fail("the page extension (" + std::string(EXTENSION_FILE) +
              ") was found neither beside the program nor in " + built.string());
}

}  // namespace framework::gtk
