/*
 * Tests parse_version on texts it must accept, checking each part and that format_version gives
 * back the same text. It also tests texts it must refuse, checking that the message quotes the
 * input. It then checks compare_versions over every pair of an ascending list, and that numeric
 * build identifiers compare by value with leading zeros breaking ties.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/semver.hpp"

namespace {

using support::format_version;
using support::parse_version;
using support::Version;

TEST(ParseVersion, ReadsEveryPart) {
  struct Case {
    std::string text;
    Version version;
  };
  const Case cases[] = {
      {"0.3.10", {0, 3, 10, {}, {}}},
      {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
      {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x.7.z.92", {1, 0, 0, {"x", "7", "z", "92"}, {}}},
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
      // A "-" after the "+" belongs to the build part; leading zeros are fine there.
      {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
      {"1.2.3+001", {1, 2, 3, {}, {"001"}}},
      {"1.2.3-0a", {1, 2, 3, {"0a"}, {}}},
      {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    auto version = parse_version(c.text);
    // The streamed message is only built when the assertion fails, so error() is read only when
    // parsing failed.
    ASSERT_TRUE(version) << c.text << ": " << version.error().text;
    EXPECT_EQ(*version, c.version) << c.text;
    EXPECT_EQ(format_version(*version), c.text);
  }
}

TEST(ParseVersion, RefusesWhatIsNoSemanticVersion) {
  const std::string cases[] = {
      "",         "0.3",        "1",
      "1.2.3.4",  "01.2.3",     "1.02.3",
      "1.2.03",   "1.2.-3",     "v1.2.3",
      " 1.2.3",   "1.2.3 ",     "1.2.3-",
      "1.2.3+",   "1.2.3-a..b", "1.2.3+a..b",
      "1.2.3-01", "1.2.3-a_b",  "1.2.3+a/b",
      "1..3",     "a.b.c",      "18446744073709551616.0.0",
      "1.2.3-+b",
  };
  for (const auto& text : cases) {
    auto version = parse_version(text);
    ASSERT_FALSE(version) << "accepted \"" << text << "\"";
    // Every message comes from one wrapper that quotes the input, so the input must appear in it;
    // for the empty input this holds trivially.
    EXPECT_NE(version.error().text.find(text), std::string::npos) << version.error().text;
  }
}

TEST(ParseVersion, ErrorSaysWhatIsWrong) {
  EXPECT_EQ(parse_version("0.3").error().text,
            "invalid version \"0.3\": expected major.minor.patch");
  EXPECT_EQ(parse_version("1.02.3").error().text,
            "invalid version \"1.02.3\": minor number has a leading zero");
}

}  // namespace

namespace {

TEST(CompareVersions, OrdersBySemanticVersioningThenBuildMetadata) {
  // Each version is lower than the next one.
  const std::string ascending[] = {
      "0.3.9",       "0.3.10-alpha",  "0.3.10-alpha.1", "0.3.10-alpha.beta",
      "0.3.10-beta", "0.3.10-beta.2", "0.3.10-beta.11", "0.3.10-rc.1",
      "0.3.10",      "0.3.10+1",      "0.3.10+2",       "0.3.10+10",
      "0.3.10+a",    "0.3.10+a.1",    "0.3.11",         "0.4.0",
      "1.0.0",       "10.0.0",
  };
  // Comparing every pair, each version with itself included, checks that the result follows the
  // list positions: equal only for the same entry, and opposite orders for swapped pairs. The list
  // puts 0.3.10+2 below 0.3.10+10 (numeric build identifiers by value) and 0.3.10+10 below
  // 0.3.10+a (numeric below alphanumeric).
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      const auto a = support::parse_version(ascending[i]);
      const auto b = support::parse_version(ascending[j]);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(support::compare_versions(*a, *b), i <=> j)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(CompareVersions, NumericBuildIdentifiersWithLeadingZerosCompareAsNumbers) {
  const auto a = support::parse_version("1.0.0+009");
  const auto b = support::parse_version("1.0.0+10");
  const auto c = support::parse_version("1.0.0+9");
  ASSERT_TRUE(a && b && c);
  // "009" loses its leading zeros and becomes "9", one digit against two, so it is lower than
  // "10".
  EXPECT_EQ(support::compare_versions(*a, *b), std::strong_ordering::less);
  // Equal in value but not in text: still ordered, so that only equal versions compare equal.
  EXPECT_NE(support::compare_versions(*a, *c), std::strong_ordering::equal);
}

}  // namespace
