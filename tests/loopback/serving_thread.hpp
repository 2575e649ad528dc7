#pragma once

// Serves an HTTP server on 127.0.0.1 on a thread of its own. Ports lie below the system's
// ephemeral range (32768 and up), where no outgoing connection on the machine can be holding one.

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace test_loopback {

inline constexpr int LOWEST_PORT = 20000;
inline constexpr int EPHEMERAL_START = 32768;

// Binds the first free port below the ephemeral range, starting at a place that differs from one
// process to the next so that test programs running side by side rarely try the same ports.
// Answers the port, or 0 when none was free.
inline int bind_below_ephemeral(httplib::Server& server) {
  constexpr int SPAN = EPHEMERAL_START - LOWEST_PORT;
  static int next = static_cast<int>(getpid()) * 7919 % SPAN;
  for (int tried = 0; tried < SPAN; ++tried) {
    const int port = LOWEST_PORT + next;
    next = (next + 1) % SPAN;
    if (server.bind_to_port("127.0.0.1", port)) return port;
  }
  return 0;
}

// Declare it after the server and whatever the server's handlers use, so that it stops serving
// before those go.
class ServingThread {
 public:
  ServingThread() = default;
  ~ServingThread() { stop(); }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  // Binds `port`, or a free port below the ephemeral range when it is 0, and serves `server`
  // until `stop`. False, with nothing served, when the port could not be bound.
  bool start(httplib::Server& server, int port = 0) {
    if (port == 0)
      port = bind_below_ephemeral(server);
    else if (!server.bind_to_port("127.0.0.1", port))
      port = 0;
    if (port == 0) return false;
    server_ = &server;
    port_ = port;
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    // A stop that comes before the loop runs is lost, and the loop would then never end.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  // At once when nothing was started.
  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server* server_ = nullptr;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace test_loopback
