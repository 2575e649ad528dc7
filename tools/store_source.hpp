#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct PackedFile {
  std::string key;                   // "/" and the path below the frontend folder
  std::vector<std::uint8_t> stream;  // the file as a Brotli stream
};

// A text compiled in as it is, under a name of its own.
struct PlainText {
  std::string name;
  std::string bytes;
};

struct PackedStore {
  std::vector<PackedFile> files;
  std::vector<std::string> script_hashes;
  std::vector<std::string> pages;  // the HTML pages' keys; none has an inline script to hash
  std::vector<PlainText> texts;
};

// The C++ source that defines `pelmor::local_page_store()` and the plain texts, as declared by
// "config/local_pages.hpp".
std::string store_source(const PackedStore& store);

}  // namespace tools
