#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/http.hpp"
#include "support/shared_library.hpp"

namespace support {
namespace {

// The functions of libcurl that a request calls, loaded with the first request.
struct Curl {
  static constexpr const char* LIBRARY = CURL_LIBRARY;
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;

  void bind(SharedLibrary& library) {
    library.bind("curl_global_init", global_init);
    library.bind("curl_easy_init", easy_init);
    library.bind("curl_easy_cleanup", easy_cleanup);
    library.bind("curl_easy_setopt", easy_setopt);
    library.bind("curl_easy_getinfo", easy_getinfo);
    library.bind("curl_easy_perform", easy_perform);
    library.bind("curl_easy_strerror", easy_strerror);
    library.bind("curl_slist_append", slist_append);
    library.bind("curl_slist_free_all", slist_free_all);
  }
};

// Most followed redirects; what browsers allow, give or take.
constexpr long MAX_REDIRECTS = 20;

// Whether the URL's scheme is https, in any case.
bool begins_secure(std::string_view url) {
  constexpr std::string_view SCHEME = "https:";
  if (url.size() < SCHEME.size()) return false;
  for (std::size_t i = 0; i < SCHEME.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != SCHEME[i]) return false;
  }
  return true;
}

struct Receiver {
  const Curl* api = nullptr;
  CURL* curl = nullptr;
  HttpResponse* response = nullptr;
  std::size_t size_limit = 0;
  bool started = false;
  bool too_large = false;
  bool out_of_memory = false;
};

// Appends each piece of the body to the one buffer that the caller gets, sized from the length
// header when there is one. A body over the limit ends the transfer, announced or not.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto& receiver = *static_cast<Receiver*>(user);
  auto& body = receiver.response->body;
  const std::size_t length = size * count;
  if (!receiver.started) {
    receiver.started = true;
    curl_off_t expected = -1;
    if (receiver.api->easy_getinfo(receiver.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) ==
            CURLE_OK &&
        expected > 0) {
      if (static_cast<std::uint64_t>(expected) > receiver.size_limit) {
        receiver.too_large = true;
        return 0;
      }
      (void)body.reserve(static_cast<std::size_t>(expected));
    }
  }
  if (length > receiver.size_limit - body.size()) {
    receiver.too_large = true;
    return 0;
  }
  if (!body.append(data, length)) {
    receiver.out_of_memory = true;
    return 0;
  }
  return length;
}

// Counts the bytes that arrive in each sixtieth of the stall period and judges every whole
// period, whatever the rhythm of the bytes in it. libcurl's own low-speed rule measures a speed
// over a few seconds, so a peer that sends a short burst now and then passes it while moving
// almost nothing, and it counts in whole bytes a second, which cuts transfers just over the limit.
class StallWatch {
 public:
  explicit StallWatch(HttpRequest::StallLimit limit)
      : limit_(limit), start_(std::chrono::steady_clock::now()) {}

  // Takes the count of bytes that the request under way has received; true once some whole
  // period since the transfer began has brought fewer than the limit's bytes.
  bool judge(std::uint64_t received) {
    const auto slot = (std::chrono::steady_clock::now() - start_) * SLOTS / limit_.period;
    // Every whole period that ended since the last call is judged, and then the slot after it
    // takes the place of its first. The bytes reported now arrived after all of them.
    for (; current_ < slot; ++current_) {
      if (current_ + 1 >= SLOTS && in_period_ < limit_.bytes) return stalled_ = true;
      auto& leaving = counts_[(current_ + 1) % SLOTS];
      in_period_ -= leaving;
      leaving = 0;
    }
    // The count starts again with each request of a redirect chain.
    if (received < seen_) seen_ = 0;
    counts_[current_ % SLOTS] += received - seen_;
    in_period_ += received - seen_;
    seen_ = received;
    return false;
  }

  bool stalled() const { return stalled_; }

  std::string text() const {
    return "Timeout was reached: Operation too slow. Less than " + std::to_string(limit_.bytes) +
           " bytes transferred in the last " + std::to_string(limit_.period.count()) + " seconds";
  }

 private:
  static constexpr std::int64_t SLOTS = 60;
  HttpRequest::StallLimit limit_;
  std::chrono::steady_clock::time_point start_;
  std::array<std::uint64_t, SLOTS> counts_{};  // by slot number modulo SLOTS
  std::uint64_t in_period_ = 0;                // the sum of `counts_`
  std::int64_t current_ = 0;                   // the slot that takes the bytes now arriving
  std::uint64_t seen_ = 0;                     // the request's count at the last call
  bool stalled_ = false;
};

int watch_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  return static_cast<StallWatch*>(user)->judge(static_cast<std::uint64_t>(received)) ? 1 : 0;
}

struct EasyHandle {
  explicit EasyHandle(const Curl& api) : api(api), curl(api.easy_init()) {}
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    api.slist_free_all(headers);
    if (curl) api.easy_cleanup(curl);
  }
  const Curl& api;
  CURL* curl;
  curl_slist* headers = nullptr;
};

}  // namespace

std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request) {
  auto loaded = library_functions<Curl>();
  if (!loaded)
    return std::unexpected(HttpError{"the HTTP client could not be loaded: " + loaded.error()});
  const Curl& api = **loaded;
  static std::once_flag initialised;
  std::call_once(initialised, [&api] { api.global_init(CURL_GLOBAL_DEFAULT); });

  EasyHandle handle(api);
  if (!handle.curl) return std::unexpected(HttpError{"the HTTP client could not be started"});
  CURL* curl = handle.curl;
  for (const auto& header : request.headers) {
    curl_slist* more = api.slist_append(handle.headers, header.c_str());
    if (!more) return std::unexpected(HttpError{"out of memory"});
    handle.headers = more;
  }

  HttpResponse response;
  Receiver receiver{&api, curl, &response, request.size_limit};
  char details[CURL_ERROR_SIZE] = {};
  api.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request begun on https stays on it: a plain leg would let anyone on the path answer.
  api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                  begins_secure(request.url) ? "https" : "http,https");
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  api.easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);
  if (!request.user_agent.empty())
    api.easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  // Verification is never turned off, also not through a proxy.
  api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  api.easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!request.authorities_file.empty())
    api.easy_setopt(curl, CURLOPT_CAINFO, request.authorities_file.c_str());
  // Worker threads: no signals for name resolution time-outs.
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Larger pieces: fewer calls and copies per megabyte of a large download.
  api.easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receive);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, details);
  // libcurl calls the progress function about once a second also while nothing arrives.
  std::optional<StallWatch> stall;
  if (request.stall_limit.bytes > 0 && request.stall_limit.period.count() > 0) {
    stall.emplace(request.stall_limit);
    api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &watch_progress);
    api.easy_setopt(curl, CURLOPT_XFERINFODATA, &*stall);
    api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode done = api.easy_perform(curl);
  if (receiver.too_large)
    return std::unexpected(
        HttpError{"the response body is larger than " + byte_size_text(request.size_limit)});
  if (receiver.out_of_memory)
    return std::unexpected(HttpError{"the response body does not fit in memory"});
  if (stall && stall->stalled()) return std::unexpected(HttpError{stall->text()});
  if (done != CURLE_OK) {
    std::string text = api.easy_strerror(done);
    if (details[0] != '\0') text += std::string(": ") + details;
    return std::unexpected(HttpError{std::move(text)});
  }
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace support
