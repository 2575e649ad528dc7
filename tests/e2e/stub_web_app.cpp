/*
 * Serves the pages registered with serve from one handler that answers every GET and POST path. It
 * records each requested path under one mutex, and the same mutex guards the pages and the
 * gathering counts. A gathering page holds its requests on a condition variable until enough of
 * them have arrived or release lifts the count. serve may be called at any time, even while
 * handlers run.
 */
#include "stub_web_app.hpp"

#include <httplib.h>
#include <serving_thread.hpp>

#include <chrono>
#include <limits>
#include <stdexcept>

namespace e2e {

StubWebApp::StubWebApp() : server_(std::make_unique<httplib::Server>()) {
  // A POST is answered like a GET of the same path.
  const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    requested_.push_back(request.path);
    auto found = pages_.find(request.path);
    if (found == pages_.end()) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    // Counts are never reset. With gather 3, the first two requests wait and the third wakes them,
    // and any later request passes at once. wait_for releases mutex_, so the page is looked up
    // again.
    if (const int gather = found->second.gather; gather > 0) {
      ++arrived_[request.path];
      gathered_.notify_all();
      gathered_.wait_for(lock, std::chrono::seconds(20),
                         [&] { return arrived_[request.path] >= gather; });
      found = pages_.find(request.path);
      if (found == pages_.end()) return;
    }
    for (const auto& [name, value] : found->second.headers) response.set_header(name, value);
    response.status = found->second.status;
    response.set_content(found->second.body, found->second.mime_type.c_str());
  };
  server_->Get(".*", answer);
  server_->Post(".*", answer);
  serving_ = std::make_unique<test_loopback::ServingThread>();
  if (!serving_->start(*server_))
    throw std::runtime_error("the stub web app cannot bind a loopback port");
}

// Stopped before the pages and locks that its handlers use go.
StubWebApp::~StubWebApp() {
  serving_->stop();
}

int StubWebApp::port() const {
  return serving_->port();
}

std::string StubWebApp::origin(const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port());
}

std::vector<std::string> StubWebApp::requested() {
  std::lock_guard lock(mutex_);
  return requested_;
}

void StubWebApp::release(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    // Setting the maximum makes every waiting and later request of the path pass its predicate.
    arrived_[path] = std::numeric_limits<int>::max();
  }
  gathered_.notify_all();
}

void StubWebApp::serve(const std::string& path, StubPage page) {
  std::lock_guard lock(mutex_);
  pages_[path] = std::move(page);
}

}  // namespace e2e
