#pragma once

// One HTTP GET with libcurl: the whole request within a time limit (a transfer that has all but
// stopped fails sooner), redirects followed, proxies taken from the environment (http_proxy,
// https_proxy, all_proxy, no_proxy), TLS always with the peer's certificate and host name
// verified against the system's certificate store, and the body collected in memory up to a size
// limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_buffer.hpp"

namespace support {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // each "Name: value"
  std::string user_agent;
  std::chrono::milliseconds time_limit{30000};  // for the whole request, the body included
  // A transfer that brings fewer than `bytes` in some whole `period`, however they are spread
  // over it, has stalled: it fails then, however much of its time limit is left. The first
  // period begins with the request. Zero in either: no such rule.
  struct StallLimit {
    std::size_t bytes = 1024;
    std::chrono::seconds period{60};
  } stall_limit;
  // The most body bytes taken, whether or not a length header announces them: a body that
  // claims or brings more fails the request before it can fill the memory.
  std::size_t size_limit = std::size_t{64} << 20;
  // Only for tests: a PEM file of certificate authorities read in place of the system's bundle
  // file (the system's certificate folder stays trusted). Empty: the system's store alone.
  std::string authorities_file;
};

struct HttpResponse {
  long status = 0;  // of the last response, after redirects
  ByteBuffer body;
};

struct HttpError {
  std::string text;
};

// Any status is an answer; only a failure to get one (transport, TLS, time limit) is an error.
std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request);

// A size as a person reads it: "4 MiB", "1 GiB", or a count of bytes ("1000 bytes") when it is
// no whole number of either.
std::string byte_size_text(std::size_t size);

// The standard reason phrase of a status code ("Not Found"), empty for an unregistered code.
std::string_view http_reason_phrase(long status);
// The code and its reason phrase: "404 Not Found" (just "599" for an unregistered code).
std::string http_status_text(long status);

}  // namespace support
