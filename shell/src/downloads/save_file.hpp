#pragma once

// Putting a finished file in the place the user chose. Failures are errno values.

#include <expected>
#include <filesystem>

namespace pelmor {

// Renames `from` to `to`, replacing a file there. Fails across volumes (EXDEV).
std::expected<void, int> move_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to);

// Copies `from` to `to`, replacing a file there, so that `to` is always either the file it was or
// the whole copy: the bytes go to a new file in `to`'s folder first, which then takes its name.
// A failed copy leaves `to` as it was and no new file behind.
std::expected<void, int> copy_file_into_place(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

}  // namespace pelmor
