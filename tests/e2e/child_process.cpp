/*
 * Starts a program in a forked child with extra environment variables and its output appended to
 * files, so a test can wait for it, signal it or stop it; run_and_read instead runs a program to
 * its end and returns what it wrote to standard output. ChildProcess keeps the pid and, once the
 * child is reaped, its exit status; send skips the signal once that status is known. The
 * destructor sends SIGTERM to a child not yet reaped and SIGKILL if it has not ended within five
 * seconds.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Runs only in the forked child; the dup2 copies survive exec while the O_CLOEXEC originals close,
// and a failed execvp ends the child with _exit(127), without running the parent's exit handlers.
[[noreturn]] void exec_child(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& env, int out, int err) {
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// An empty name sends the output to /dev/null.
int open_output(const std::string& file) {
  return open(file.empty() ? "/dev/null" : file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
              0600);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env,
                           std::string stdout_file, std::string stderr_file) {
  const int out = open_output(stdout_file);
  const int err = open_output(stderr_file);
  // When fork fails pid_ is negative, and the pid_ > 0 checks make wait, send and the destructor
  // do nothing.
  pid_ = fork();
  if (pid_ == 0) exec_child(argv, env, out, err);
  close(out);
  close(err);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_ && !stop(SIGTERM, std::chrono::seconds(5))) stop(SIGKILL);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (pid_ > 0 && !status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A signal death becomes 128 plus the signal number, so SIGTERM (15) reads as 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

void ChildProcess::send(int signal) const {
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::optional<int> ChildProcess::stop(int signal, std::chrono::milliseconds timeout) {
  send(signal);
  return wait(timeout);
}

std::string run_and_read(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env) {
  int pipe_ends[2];
  // A failed pipe returns an empty string, the same as a program that printed nothing.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  const int quiet = open_output({});
  const pid_t pid = fork();
  if (pid == 0) exec_child(argv, env, pipe_ends[1], quiet);
  // The parent closes its write end, otherwise read would never see end of file.
  close(pipe_ends[1]);
  close(quiet);
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  waitpid(pid, nullptr, 0);
  return output;
}

}  // namespace e2e
