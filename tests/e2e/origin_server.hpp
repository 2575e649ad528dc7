#pragma once

// The web app of a test that runs the shell program: an HTTP server on 127.0.0.1 at the port of
// the build's development origin (PELMOR_DEV_ORIGIN), serving on a thread of its own.

#include <httplib.h>
#include <serving_thread.hpp>

#include <string>

namespace e2e {

inline int dev_origin_port() {
  const std::string origin = PELMOR_DEV_ORIGIN;
  return std::stoi(origin.substr(origin.rfind(':') + 1));
}

// Declare it after whatever its handlers use, so that it stops serving before those go.
class OriginServer {
 public:
  OriginServer() = default;
  OriginServer(const OriginServer&) = delete;
  OriginServer& operator=(const OriginServer&) = delete;

  // Add the handlers here before `start`.
  httplib::Server& routes() { return server_; }
  // Binds the development origin's port and serves; false when the port is taken.
  bool start() { return serving_.start(server_, dev_origin_port()); }

 private:
  httplib::Server server_;
  test_loopback::ServingThread serving_;
};

}  // namespace e2e
