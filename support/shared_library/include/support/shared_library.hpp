#pragma once

// Shared libraries opened at run time, on first use, for what a program needs only for some of
// its work (a download, a sound, a signature check): loading them with the program would make
// every start pay for them and everything they pull in.
//
// A wrapper lists the functions it calls in a table, `Api`, with members typed from the
// library's own declarations (`decltype(&::some_function)`), a `static constexpr const char*
// LIBRARY` naming the file to open (its soname), and `void bind(SharedLibrary&)`, which binds
// each member by name. `library_functions<Api>()` opens and binds on the first call.

#include <expected>
#include <string>

namespace support {

class SharedLibrary {
 public:
  // Opens `soname` and the libraries it needs, searched for as the program's own would be.
  // Never closed: the functions bound from it stay callable for the life of the process.
  static std::expected<SharedLibrary, std::string> open(const char* soname);

  // Sets `slot` to the function `name`; a name the library lacks leaves the slot null and is
  // reported by `bound`.
  template <typename Function>
  void bind(const char* name, Function*& slot) {
    slot = reinterpret_cast<Function*>(address_of(name));
  }

  // Fails, naming the library and the first missing function, when a `bind` found nothing.
  std::expected<void, std::string> bound() const;

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* address_of(const char* name);

  void* handle_ = nullptr;
  std::string soname_;
  std::string missing_;
};

// The table `Api` of the library `Api::LIBRARY`, opened and bound on the first call; every later
// call, from any thread, gets the same table or the same error.
template <typename Api>
std::expected<const Api*, std::string> library_functions() {
  static const std::expected<Api, std::string> loaded = []() -> std::expected<Api, std::string> {
    auto library = SharedLibrary::open(Api::LIBRARY);
    if (!library) return std::unexpected(std::move(library.error()));
    Api api{};
    api.bind(*library);
    if (auto complete = library->bound(); !complete)
      return std::unexpected(std::move(complete.error()));
    return api;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace support
