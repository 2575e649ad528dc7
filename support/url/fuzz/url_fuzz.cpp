// Arbitrary bytes through the parser, alone and against a base: parsing must never crash, and a
// URL that parses must give the same href when its href is parsed again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <support/url.hpp>

namespace {

void check_round_trip(const support::Url& url) {
  auto again = support::parse_url(url.href());
  if (!again) {
    std::fprintf(stderr, "href %s no longer parses: %s\n", url.href().c_str(),
                 again.error().text.c_str());
    std::abort();
  }
  if (again->href() != url.href() || !(*again == url)) {
    std::fprintf(stderr, "href %s parses as %s\n", url.href().c_str(), again->href().c_str());
    std::abort();
  }
  // The parts and the origin are read for every parsed URL; the sanitizers watch the offsets.
  (void)url.origin().serialize();
  (void)url.username(), (void)url.password(), (void)url.host(), (void)url.pathname();
  (void)url.query(), (void)url.fragment();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto url = support::parse_url(bytes)) check_round_trip(*url);

  // A first line, when there is one, is the base of the rest.
  const std::size_t newline = bytes.find('\n');
  if (newline != std::string_view::npos) {
    if (auto base = support::parse_url(bytes.substr(0, newline))) {
      if (auto url = support::parse_url(bytes.substr(newline + 1), &*base)) check_round_trip(*url);
    }
  }
  return 0;
}
