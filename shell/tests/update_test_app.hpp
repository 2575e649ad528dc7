#pragma once

// The shell on the headless backend, read back as the updater's tests need it: the "update"
// events its page was sent, its menu item, its dialogs, and work run off the main thread.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dialog/dialog.hpp"
#include "shell_app.hpp"
#include "updater/updater.hpp"

namespace pelmor::test {

inline constexpr std::string_view UPDATE_EVENT_PREFIX =
    "window.__pelmorNativeEmit&&window.__pelmorNativeEmit(\"update\",";

// The "update" event's payload, and the `update_state` answer, with no update under way.
inline const std::string NO_UPDATE = R"({"state":"none","version":null})";

inline void PrintTo(CheckStart start, std::ostream* out) {
  switch (start) {
    case CheckStart::Started:
      *out << "Started";
      return;
    case CheckStart::AlreadyReady:
      *out << "AlreadyReady";
      return;
    case CheckStart::Busy:
      *out << "Busy";
      return;
  }
}

inline support::ByteBuffer buffer_of(std::span<const std::uint8_t> bytes) {
  support::ByteBuffer buffer;
  EXPECT_TRUE(buffer.append(bytes.data(), bytes.size()));
  return buffer;
}

inline UpdateRecord record_of(std::string version) {
  UpdateRecord record;
  record.version = std::move(version);
  return record;
}

// Standard error into a file for as long as it lives; what was written so far can be read at
// any time, also while other threads write.
class StderrLog {
 public:
  StderrLog() {
    char pattern[] = "/tmp/shell-stderr-XXXXXX";
    const int file = mkstemp(pattern);
    path_ = pattern;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    close(file);
  }
  ~StderrLog() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::filesystem::remove(path_);
  }
  StderrLog(const StderrLog&) = delete;
  StderrLog& operator=(const StderrLog&) = delete;

  std::string text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

class UpdaterApp : public ShellApp {
 protected:
  Updates& updates() { return framework::app_state<Updates>(app()); }
  const framework::headless::MenuRecord& item() {
    return *driver->menu_entry(CHECK_FOR_UPDATES_ID);
  }
  // The payloads of the "update" events the main window's page was sent, in order, as the JSON
  // text the page got.
  std::vector<std::string> events() {
    std::vector<std::string> found;
    for (const auto& script : scripts_run()) {
      if (!script.starts_with(UPDATE_EVENT_PREFIX) || !script.ends_with(')')) continue;
      found.push_back(script.substr(UPDATE_EVENT_PREFIX.size(),
                                    script.size() - UPDATE_EVENT_PREFIX.size() - 1));
    }
    return found;
  }
  // The labels of the dialog windows opened so far, in order.
  std::vector<std::string> dialogs() {
    std::vector<std::string> labels;
    for (const auto* window : driver->opened_windows())
      if (window->spec.label.starts_with(DIALOG_LABEL_PREFIX)) labels.push_back(window->spec.label);
    return labels;
  }
  // Whether the dialog window `label` shows `message` with these buttons.
  bool shows(const std::string& label, const std::string& message,
             const std::string& primary = "OK",
             const std::optional<std::string>& secondary = std::nullopt) {
    const auto* window = driver->window(label);
    return window &&
           window->spec.init_script == dialog_script(dialog_content({message, primary, secondary}));
  }
  // Serves the main thread until `condition` holds, for 30 s at most.
  void serve_main_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition() && std::chrono::steady_clock::now() < deadline) driver->run_until_idle();
  }
  // Runs `work` on a worker thread, serving the main thread until it is done; `watch` (when
  // set) is called on the main thread between turns.
  void off_main(const std::function<void()>& work, const std::function<void()>& watch = {}) {
    std::atomic<bool> done = false;
    std::thread worker([&] {
      work();
      done = true;
    });
    while (!done) {
      driver->run_until_idle();
      if (watch) watch();
    }
    worker.join();
    driver->run_until_idle();
    if (watch) watch();
  }
};

}  // namespace pelmor::test
