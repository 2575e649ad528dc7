#pragma once

#include <filesystem>

#include "framework/error.hpp"

namespace framework::gtk {

// The folder holding the page extension: "page-extension" beside the executable when the program
// was installed that way, else the folder the build put it in.
Result<std::filesystem::path> page_extension_folder();

}  // namespace framework::gtk
