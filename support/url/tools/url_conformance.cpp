// Runs test files of the Web Platform Tests URL formats against parse_url: urltestdata.json
// (an input, an optional base, and the expected parts or a failure) and percent-encoding.json (a
// text whose UTF-8 percent-encoding in a query and a fragment is given). Prints each failing case
// and ends with "N passed, M failed"; exits non-zero when a case fails.

#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <support/url.hpp>

#include "wpt_data.hpp"

namespace {

using nlohmann::json;

std::string search_of(const support::Url& url) {
  auto query = url.query();
  return query && !query->empty() ? "?" + std::string(*query) : "";
}

std::string hash_of(const support::Url& url) {
  auto fragment = url.fragment();
  return fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
}

// Returns the differences between a parsing case and the result, one a line; empty when it passes.
std::string check_parsing_case(const json& test) {
  const std::string input = test.at("input").get<std::string>();
  const bool expect_failure = test.value("failure", false);
  std::optional<support::Url> base;
  if (test.contains("base") && !test.at("base").is_null()) {
    auto parsed = support::parse_url(test.at("base").get<std::string>());
    if (!parsed) {
      return expect_failure ? "" : "  base failed to parse: " + parsed.error().text + "\n";
    }
    base = std::move(*parsed);
  }
  auto url = support::parse_url(input, base ? &*base : nullptr);
  if (expect_failure) return url ? "  expected failure, got " + url->href() + "\n" : "";
  if (!url) return "  expected success, got " + url.error().text + "\n";

  std::string port = url->port() ? std::to_string(*url->port()) : "";
  const std::vector<std::pair<const char*, std::string>> parts = {
      {"href", url->href()},
      {"protocol", std::string(url->scheme()) + ":"},
      {"username", std::string(url->username())},
      {"password", std::string(url->password())},
      {"host", std::string(url->host())},
      {"hostname", std::string(url->hostname())},
      {"port", port},
      {"pathname", std::string(url->pathname())},
      {"search", search_of(*url)},
      {"hash", hash_of(*url)},
      {"origin", url->origin().serialize()},
  };
  std::string differences;
  for (const auto& [name, actual] : parts) {
    if (!test.contains(name)) continue;
    const std::string expected = test.at(name).get<std::string>();
    if (expected != actual) {
      differences +=
          std::string("  ") + name + ": expected \"" + expected + "\", got \"" + actual + "\"\n";
    }
  }
  return differences;
}

// A percent-encoding case: the text in the query and the fragment of a special URL.
std::string check_percent_encoding_case(const json& test) {
  const std::string input = test.at("input").get<std::string>();
  const std::string expected = test.at("output").at("utf-8").get<std::string>();
  auto url = support::parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
  if (!url) return "  failed to parse: " + url.error().text + "\n";
  std::string differences;
  if (search_of(*url) != "?" + expected) {
    differences += "  search: expected \"?" + expected + "\", got \"" + search_of(*url) + "\"\n";
  }
  if (hash_of(*url) != "#" + expected) {
    differences += "  hash: expected \"#" + expected + "\", got \"" + hash_of(*url) + "\"\n";
  }
  return differences;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: url_conformance FILE...\n";
    return 2;
  }
  int passed = 0, failed = 0;
  for (int a = 1; a < argc; ++a) {
    auto cases = support::wpt::read_cases(argv[a]);
    if (!cases) {
      std::cerr << "url_conformance: " << cases.error() << "\n";
      return 2;
    }
    for (const json& test : *cases) {
      if (!test.is_object()) continue;  // a comment
      std::string differences;
      try {
        differences =
            test.contains("output") ? check_percent_encoding_case(test) : check_parsing_case(test);
      } catch (const json::exception& error) {
        differences = std::string("  malformed case: ") + error.what() + "\n";
      }
      if (differences.empty()) {
        ++passed;
        continue;
      }
      ++failed;
      std::cout << "FAIL " << test.dump() << "\n" << differences;
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
