#pragma once

// A small web app served on loopback for the end-to-end tests: fixed pages by path, answered by
// a server thread on a free port of 127.0.0.1.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}
namespace test_loopback {
class ServingThread;
}

namespace e2e {

struct StubPage {
  std::string body;
  std::string mime_type = "text/html";
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 200;
  // Answered only once this many requests of the path have come (or after 20 s), so that that
  // many transfers of it are under way at once.
  int gather = 0;
};

class StubWebApp {
 public:
  StubWebApp();
  ~StubWebApp();
  StubWebApp(const StubWebApp&) = delete;
  StubWebApp& operator=(const StubWebApp&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"; `host` may name another host of the loopback ("localhost").
  std::string origin(const std::string& host = "127.0.0.1") const;
  void serve(const std::string& path, StubPage page);
  void serve_html(const std::string& path, std::string html) {
    serve(path, StubPage{std::move(html), "text/html", {}});
  }
  // Answers the requests of a gathering path that wait now, without waiting for the rest.
  void release(const std::string& path);
  // The paths asked for so far, in order (any thread).
  std::vector<std::string> requested();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<test_loopback::ServingThread> serving_;
  std::mutex mutex_;
  std::map<std::string, StubPage> pages_;
  std::map<std::string, int> arrived_;  // requests of each gathering path so far
  std::condition_variable gathered_;
  std::vector<std::string> requested_;
};

}  // namespace e2e
