// Parses every input of the URL conformance data, with its base, many times over and prints the
// time per URL of support::parse_url beside GLib's g_uri_parse on the same inputs. Bases are
// parsed once, before timing, by each parser. Figures only; nothing is asserted.

#include <algorithm>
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

using Clock = std::chrono::steady_clock;

// Nanoseconds per URL of one pass over all inputs.
template <typename F>
double time_pass(std::size_t urls, F& parse_all) {
  const auto start = Clock::now();
  parse_all();
  const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
  return elapsed.count() / static_cast<double>(urls);
}

struct Figures {
  double best, median;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples.front(), samples[samples.size() / 2]};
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
  auto ours_pass = [&] {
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
  };
  auto glib_pass = [&] {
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
  };
  // Passes alternate, so that a busy machine slows both alike; the best pass is the figure least
  // disturbed by other work, the median the typical one.
  ours_pass();
  glib_pass();
  std::vector<double> ours_samples, glib_samples;
  for (int r = 0; r < rounds; ++r) {
    ours_samples.push_back(time_pass(inputs.size(), ours_pass));
    glib_samples.push_back(time_pass(inputs.size(), glib_pass));
  }
  const Figures ours = figures(ours_samples), glib = figures(glib_samples);
  for (GUri* base : glib_bases) {
    if (base != nullptr) g_uri_unref(base);
  }

  std::printf("url_parse: %zu inputs of urltestdata.json, %d passes each\n", inputs.size(), rounds);
  std::printf("  %-20s %9s %9s  %s\n", "ns/URL", "best", "median", "inputs that parse");
  std::printf("  %-20s %9.1f %9.1f  %zu\n", "support::parse_url", ours.best, ours.median,
              ours_parsed);
  std::printf("  %-20s %9.1f %9.1f  %zu\n", "GLib g_uri_parse", glib.best, glib.median,
              glib_parsed);
  std::printf("  GLib / ours: %.2f (best), %.2f (median)\n", glib.best / ours.best,
              glib.median / ours.median);
  return sink == 0 ? 1 : 0;
}
