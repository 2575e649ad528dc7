/*
 * Derives the origin of a parsed URL, and serialises and compares origins. A URL with scheme http,
 * https, ws, wss or ftp yields a tuple of scheme, hostname and port. A blob URL takes the origin
 * of the http or https URL in its path. Any other URL gets a new opaque origin whose id comes from
 * a process-wide counter.
 */
#include <atomic>

#include <support/url.hpp>

namespace support {

Origin Url::origin() const {
  std::string_view s = scheme();
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    return Origin::tuple(std::string(s), std::string(hostname()), port_);
  }
  if (s == "blob") {
    // A blob URL created by a page carries the page's origin as its path.
    auto inner = parse_url(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
  }
  return Origin::opaque();
}

Origin Origin::opaque() {
  // Relaxed ordering is enough here: fetch_add alone makes each id distinct, and no other memory
  // depends on it.
  static std::atomic<std::uint64_t> next_id{1};
  Origin origin;
  origin.opaque_id_ = next_id.fetch_add(1, std::memory_order_relaxed);
  return origin;
}

Origin Origin::tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port) {
  Origin origin;
  origin.opaque_ = false;
  origin.scheme_ = std::move(scheme);
  origin.host_ = std::move(host);
  origin.port_ = port;
  return origin;
}

std::string Origin::serialize() const {
  if (opaque_) return "null";
  std::string out = scheme_;
  out += "://";
  out += host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  // Copies of one opaque origin share its id and compare equal, but two origins created separately
  // never do. An opaque origin never equals a tuple origin.
  if (a.opaque_ || b.opaque_) return a.opaque_ && b.opaque_ && a.opaque_id_ == b.opaque_id_;
  return a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
}

}  // namespace support
