#pragma once

// A peer that has stalled: a server on a Unix socket that accepts every connection and never
// answers, or answers only the first steps of its protocol. It reads what a client sends, holds
// each connection until the client hangs up, and counts them.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_stand_ins {

class StalledSocketServer {
 public:
  // What a client is told, given what it has sent that was not yet answered; it takes out what
  // it answers. Runs on the server's thread.
  using Replies = std::function<std::string(std::string& unanswered)>;

  // Listens at "native" in a temporary folder of its own, removed with the server.
  StalledSocketServer() {
    char pattern[] = "/tmp/stalled-server-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    listen_at(folder_ / "native");
  }
  explicit StalledSocketServer(const std::filesystem::path& socket_path, Replies replies = {})
      : replies_(std::move(replies)) {
    listen_at(socket_path);
  }
  ~StalledSocketServer() {
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  StalledSocketServer(const StalledSocketServer&) = delete;
  StalledSocketServer& operator=(const StalledSocketServer&) = delete;

  bool listening() const { return thread_.joinable(); }
  const std::filesystem::path& path() const { return path_; }
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  std::size_t open_now() {
    std::lock_guard lock(mutex_);
    return open_;
  }
  std::size_t most_open_at_once() {
    std::lock_guard lock(mutex_);
    return most_open_;
  }
  // Waits up to `limit` until exactly `count` connections are held.
  bool wait_for_open(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_ == count; });
  }

 private:
  void listen_at(const std::filesystem::path& socket_path) {
    path_ = socket_path;
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (listener_ < 0 || pipe2(stop_, O_CLOEXEC) != 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 1024) != 0)
      return;
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    std::vector<int> clients;
    std::map<int, std::string> unanswered;
    for (;;) {
      std::vector<pollfd> watched{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (int client : clients) watched.push_back({client, POLLIN, 0});
      if (poll(watched.data(), watched.size(), -1) < 0) continue;
      if (watched[0].revents != 0) break;
      for (std::size_t i = 2; i < watched.size(); ++i) {
        if (watched[i].revents == 0) continue;
        char bytes[512];
        const ssize_t got = read(watched[i].fd, bytes, sizeof(bytes));
        if (got <= 0) {
          close(watched[i].fd);
          std::erase(clients, watched[i].fd);
          unanswered.erase(watched[i].fd);
        } else if (replies_) {
          std::string& pending = unanswered[watched[i].fd];
          pending.append(bytes, static_cast<std::size_t>(got));
          const std::string answer = replies_(pending);
          if (!answer.empty()) (void)!write(watched[i].fd, answer.data(), answer.size());
        }
      }
      std::size_t taken = 0;
      if (watched[1].revents & POLLIN) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          clients.push_back(client);
          taken = 1;
        }
      }
      std::lock_guard lock(mutex_);
      accepted_ += taken;
      open_ = clients.size();
      most_open_ = std::max(most_open_, open_);
      changed_.notify_all();
    }
    for (int client : clients) close(client);
  }

  Replies replies_;
  std::filesystem::path folder_, path_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t accepted_ = 0, open_ = 0, most_open_ = 0;
  std::thread thread_;
};

}  // namespace test_stand_ins
