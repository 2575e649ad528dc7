#pragma once

// A program that writes the arguments it was started with, its own path first, each ending in a
// NUL byte, to a record file, atomically, so that a reader never sees half of it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test_recorder {

inline std::string recorder_script(const std::filesystem::path& record) {
  return "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record.string() +
         ".part' && mv '" + record.string() + ".part' '" + record.string() + "'\n";
}

// Writes the program to `path` (its folders made as needed), runnable by its owner.
inline void write_recording_program(const std::filesystem::path& path,
                                    const std::filesystem::path& record) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << recorder_script(record);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The recorded arguments once the program has run, waiting up to `timeout` for it.
inline std::optional<std::vector<std::string>> recorded_args(
    const std::filesystem::path& record,
    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  using namespace std::chrono_literals;
  for (auto waited = 0ms; waited < timeout; waited += 20ms) {
    if (std::filesystem::exists(record)) {
      std::ifstream in(record, std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      const std::string text = all.str();
      std::vector<std::string> args;
      for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        args.push_back(text.substr(start, end - start));
        start = end + 1;
      }
      return args;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

}  // namespace test_recorder
