/*
 * Checks the bridge script in two ways. substitute_bridge_script runs on small hand-made scripts
 * with an origin and a style sheet, and its output is compared text for text. The compiled-in
 * BRIDGE_SCRIPT is compared with bridge.js on disk and then substituted as it would be at install
 * time. The count helper finds every occurrence, overlapping ones included, so it serves both the
 * line-end check and the placeholder checks.
 */
#include "bridge/bridge_script.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using pelmor::substitute_bridge_script;

struct Case {
  const char* name;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  std::string script;
  std::string origin;
  std::string css;
  std::string expected;
};

class SubstituteBridgeScript : public testing::TestWithParam<Case> {};

TEST_P(SubstituteBridgeScript, ReplacesEveryPlaceholder) {
  const Case& c = GetParam();
  EXPECT_EQ(substitute_bridge_script(c.script, c.origin, c.css), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubstituteBridgeScript,
    testing::Values(
        Case{"BothPhoneFlagOccurrences", "a(__IS_MOBILE__);\r\nb(__IS_MOBILE__ && __IS_ANDROID__);",
             "https://o", "", "a(false);\r\nb(false && false);"},
        Case{"OriginAsJsonString", "if (location.origin !== __APP_ORIGIN__) return;",
             "http://127.0.0.1:17613", "",
             "if (location.origin !== \"http://127.0.0.1:17613\") return;"},
        Case{"StyleSheetEscaped", "s.textContent = __SPLASH_CSS__;", "https://o",
             "a::after{content:\"\\\\\"}\r\n\tb{}",
             "s.textContent = \"a::after{content:\\\"\\\\\\\\\\\"}\\r\\n\\tb{}\";"},
        // The style sheet is spliced in last: a placeholder-like text inside it is its own text.
        Case{"StyleSheetNotRescanned", "x=__SPLASH_CSS__", "https://o",
             "/* __IS_MOBILE__ __APP_ORIGIN__ */", "x=\"/* __IS_MOBILE__ __APP_ORIGIN__ */\""},
        Case{"AdjacentPlaceholders", "__IS_ANDROID____IS_MOBILE____APP_ORIGIN__", "https://o", "",
             "falsefalse\"https://o\""},
        Case{"NothingToReplace", "(function () {})();", "https://o", "p{}", "(function () {})();"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Steps one byte past each hit rather than past its end, so overlapping matches count:
// count("aaa", "aa") finds 0 and 1, giving 2. Empty text or no match gives 0.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A stale build step or a checkout that lost the line ends would ship another text.
TEST(BridgeScript, CompiledInAsStoredWithCrLfLineEnds) {
  // Opened in binary mode so CR LF pairs reach the string unchanged and can be compared byte for
  // byte with the compiled text.
  std::ifstream in(PELMOR_FRONTEND_DIR "/../shell/src/bridge/bridge.js", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string_view script = pelmor::BRIDGE_SCRIPT;
  EXPECT_EQ(script, stored);
  ASSERT_FALSE(script.empty());
  // Each CR LF holds exactly one LF, so equal counts mean every LF in the script is preceded by a
  // CR.
  EXPECT_EQ(count(script, "\n"), count(script, "\r\n"));
  EXPECT_TRUE(script.ends_with("\r\n"));
}

TEST(BridgeScript, InstalledFormKeepsNoPlaceholder) {
  const std::string_view script = pelmor::BRIDGE_SCRIPT;
  // The script carries __IS_MOBILE__ in two places, so the zero count below shows both were
  // replaced, not just the first.
  EXPECT_EQ(count(script, "__IS_MOBILE__"), 2u);
  const std::string installed =
      substitute_bridge_script(script, "http://127.0.0.1:17613", "pelmor-splash{}");
  for (const char* placeholder :
       {"__APP_ORIGIN__", "__IS_MOBILE__", "__IS_ANDROID__", "__SPLASH_CSS__"}) {
    EXPECT_EQ(count(installed, placeholder), 0u) << placeholder;
  }
  // The origin and the style sheet each arrive exactly once, quoted as JSON strings.
  EXPECT_EQ(count(installed, "\"http://127.0.0.1:17613\""), 1u);
  EXPECT_EQ(count(installed, "\"pelmor-splash{}\""), 1u);
}

}  // namespace
