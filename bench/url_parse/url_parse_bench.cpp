// Parses every input of the URL conformance data, with its base, many times over and prints the
// time per URL of support::parse_url beside GLib's g_uri_parse on the same inputs. Bases are
// parsed once, before timing, by each parser. Figures only; nothing is asserted.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <support/url.hpp>

#include "wpt_data.hpp"

namespace {

struct Input {
  std::string text;
  int base = -1;  // index into the bases, or none
};

template <typename F>
double nanoseconds_per_url(std::size_t urls, int rounds, F&& parse_all) {
  parse_all();  // warm-up: caches, ICU's data, the parser's reused buffers
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) parse_all();
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / (static_cast<double>(urls) * rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  auto cases = support::wpt::read_cases(URL_TEST_DATA);
  if (!cases) {
    std::fprintf(stderr, "bench_url_parse: %s\n", cases.error().c_str());
    return 1;
  }

  std::vector<Input> inputs;
  std::vector<std::string> base_texts;
  for (const auto& test : *cases) {
    if (!test.is_object()) continue;
    Input input{test["input"].get<std::string>()};
    if (test.contains("base") && test["base"].is_string()) {
      const std::string base = test["base"].get<std::string>();
      if (base_texts.empty() || base_texts.back() != base) base_texts.push_back(base);
      input.base = static_cast<int>(base_texts.size()) - 1;
    }
    inputs.push_back(std::move(input));
  }

  std::vector<std::optional<support::Url>> our_bases;
  std::vector<GUri*> glib_bases;
  for (const auto& text : base_texts) {
    auto url = support::parse_url(text);
    our_bases.push_back(url ? std::optional<support::Url>(*url) : std::nullopt);
    glib_bases.push_back(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  }

  std::size_t ours_parsed = 0, glib_parsed = 0, sink = 0;
  const double ours = nanoseconds_per_url(inputs.size(), rounds, [&] {
    ours_parsed = 0;
    for (const Input& input : inputs) {
      const support::Url* base = nullptr;
      if (input.base >= 0) {
        if (!our_bases[input.base]) continue;
        base = &*our_bases[input.base];
      }
      auto url = support::parse_url(input.text, base);
      if (url) {
        ++ours_parsed;
        sink += url->href().size();
      }
    }
  });
  const double glib = nanoseconds_per_url(inputs.size(), rounds, [&] {
    glib_parsed = 0;
    for (const Input& input : inputs) {
      GUri* uri;
      if (input.base >= 0) {
        if (glib_bases[input.base] == nullptr) continue;
        uri = g_uri_parse_relative(glib_bases[input.base], input.text.c_str(), G_URI_FLAGS_NONE,
                                   nullptr);
      } else {
        uri = g_uri_parse(input.text.c_str(), G_URI_FLAGS_NONE, nullptr);
      }
      if (uri != nullptr) {
        ++glib_parsed;
        sink += g_uri_get_scheme(uri)[0];
        g_uri_unref(uri);
      }
    }
  });
  for (GUri* base : glib_bases) {
    if (base != nullptr) g_uri_unref(base);
  }

  std::printf("url_parse: %zu inputs of urltestdata.json, %d rounds\n", inputs.size(), rounds);
  std::printf("  support::parse_url  %8.1f ns/URL  (%zu inputs parse)\n", ours, ours_parsed);
  std::printf("  GLib g_uri_parse    %8.1f ns/URL  (%zu inputs parse)\n", glib, glib_parsed);
  std::printf("  ratio GLib / ours   %8.2f\n", glib / ours);
  return sink == 0 ? 1 : 0;
}
