#pragma once

// Queue entries as an outside writer leaves them, in a data folder of the benchmark's own: each
// program points XDG_DATA_HOME at a fresh temporary folder and removes it when done.

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "framework/folders.hpp"

namespace bench {

namespace fs = std::filesystem;

// An id of the form the queue accepts, different for each `n` and `kind`.
inline std::string uuid(std::uint32_t kind, std::uint64_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012llx", kind,
                static_cast<unsigned>((n >> 48) & 0xffff), static_cast<unsigned>((n >> 36) & 0xfff),
                static_cast<unsigned>((n >> 24) & 0xfff),
                static_cast<unsigned long long>(n & 0xffffffffffffull));
  return text;
}

inline std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

struct FixtureFile {
  std::string id;
  std::string filename;
  std::string bytes;
};

// Writes entry `id` with the given files and a message's usual fields.
inline void write_entry(const fs::path& incoming, const std::string& id, std::uint64_t created_at,
                        const std::vector<FixtureFile>& files) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& file : files) {
    write_file(incoming / id / "files" / file.id, file.bytes);
    items.push_back({{"id", file.id},
                     {"filename", file.filename},
                     {"mimeType", "application/octet-stream"},
                     {"byteCount", file.bytes.size()}});
  }
  nlohmann::json manifest = {{"id", id},
                             {"createdAt", created_at},
                             {"to", {"someone@example.com"}},
                             {"subject", "Files " + id.substr(0, 8)},
                             {"text", "Sent from the file manager."},
                             {"items", std::move(items)}};
  write_file(incoming / id / "manifest.json", manifest.dump());
}

// A temporary XDG_DATA_HOME for this process, and the shell's incoming folder inside it.
class DataHome {
 public:
  DataHome() {
    std::string pattern = (fs::temp_directory_path() / "bench-incoming-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~DataHome() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  DataHome(const DataHome&) = delete;
  DataHome& operator=(const DataHome&) = delete;

  // Where the shell looks, resolved the way it resolves it.
  fs::path incoming() const {
    auto data = framework::FolderResolver(pelmor::compiled_settings().identifier).app_data_folder();
    if (!data) throw std::runtime_error(data.error().text);
    return *data / "incoming";
  }

 private:
  fs::path root_;
};

// Runs a program's `measure` and answers its status; what the fixture throws becomes a
// "bench: <what>" line on standard error and status 1.
inline int run_measure(int (*measure)()) {
  try {
    return measure();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench: %s\n", error.what());
    return 1;
  }
}

}  // namespace bench
