#include "support/shared_library.hpp"

#include <dlfcn.h>

namespace support {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  // Local binding: the library's names stay out of the lookups of everything loaded later.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // The loader's text names the file and why it failed.
    const char* why = dlerror();
    return std::unexpected(why ? std::string(why) : "cannot load " + std::string(soname));
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::address_of(const char* name) {
  void* address = dlsym(handle_, name);
  if (!address && missing_.empty()) missing_ = name;
  return address;
}

std::expected<void, std::string> SharedLibrary::bound() const {
  if (missing_.empty()) return {};
  return std::unexpected(soname_ + " has no function " + missing_);
}

}  // namespace support
