#pragma once

// A program that an end-to-end test starts next to itself: a stand-in server or daemon, or the
// program under test, with an environment of the test's choosing.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class ChildProcess {
 public:
  // Starts `argv` (argv[0] found on PATH) with the test's environment plus `env`; its standard
  // output and error go to the files named (or are discarded when empty).
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
               std::string stdout_file = {}, std::string stderr_file = {});
  ~ChildProcess();  // ends it (SIGTERM, then SIGKILL) unless it has ended
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Sends `signal` unless it has ended, and returns at once.
  void send(int signal) const;
  // Sends `signal` and waits for the end; the exit status, or none when it did not end in time.
  std::optional<int> stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The exit status once it ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs `argv` to its end with the test's environment plus `env` and answers its standard output.
std::string run_and_read(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {});

}  // namespace e2e
