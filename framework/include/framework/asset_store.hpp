#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"
#include "framework/error.hpp"

namespace framework {

// The local pages compiled into the program: each file as one raw Brotli stream (RFC 7932),
// with the content-security hash sources its pages need. Fixed when the program is built and
// read-only afterwards, so any thread may read it.
struct AssetStore {
  // The file's path with "/" separators and a leading "/" -> its stream. The bytes are not
  // owned: they live in the program's static data, which outlives every store.
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> stored_files;
  // Hash sources ("'sha256-…'") of every script file, shared by all pages.
  std::vector<std::string> script_hashes;
  // An HTML page's path -> the hash sources of that page's inline scripts.
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes;

  bool contains(std::string_view path) const { return stored_files.contains(path); }
  // The bytes of the file at `path`, decoded afresh into a buffer of the caller's: nothing is
  // cached, so the store stays the only copy.
  Result<std::string> read(std::string_view path) const;
  // Every script hash, then the page's own.
  std::vector<std::string> hash_sources(std::string_view page_path) const;
};

// Answers a request for `path` (without query and fragment, still percent-encoded) from the
// store. A path that is not stored is tried with ".html", then with "/index.html" appended, and
// otherwise answered with the start page "index.html". HTML pages carry a
// "Content-Security-Policy" header: `csp` with the page's hash sources added to script-src.
LocalPageResponse serve_local_page(const AssetStore& store, std::string_view csp,
                                   std::string_view path);

}  // namespace framework
