/*
 * Checks glob matching against a table of pattern, text and expected result. It also checks that
 * malformed patterns are refused with messages that quote the pattern and name the fault.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <support/glob.hpp>

namespace support {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool matches;
};

// Googletest finds this printer through the parameter's namespace, so a failing instance is named
// by its pattern and text instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.pattern << (c.matches ? "\" matches \"" : "\" does not match \"") << c.text
      << '"';
}

class GlobMatch : public testing::TestWithParam<Case> {};

TEST_P(GlobMatch, MatchesAsExpected) {
  const Case& c = GetParam();
  auto glob = compile_glob(c.pattern);
  // A case whose pattern fails to compile stops here, since the next line dereferences the result.
  ASSERT_TRUE(glob) << glob.error().text;
  EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " against " << c.text;
}

// "[!]]" shows that a "]" right after "[!" is a member that negation then excludes. "a**b" shows
// that collapsed stars still match an empty run.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatch,
    testing::Values(
        // Without wildcards only the exact text matches.
        Case{"main", "main", true}, Case{"main", "Main", false}, Case{"main", "main2", false},
        Case{"main", "mai", false}, Case{"", "", true}, Case{"", "x", false},
        // "*" takes any run, the empty one too, and backtracks.
        Case{"*", "", true}, Case{"*", "dialog-0", true}, Case{"dialog-*", "dialog-12", true},
        Case{"dialog-*", "dialog-", true}, Case{"dialog-*", "about", false},
        Case{"*-*-end", "a-b-c-end", true}, Case{"*a*b", "xaxxb", true},
        Case{"*a*b", "xaxxbc", false}, Case{"a**b", "ab", true},
        // "?" takes exactly one byte.
        Case{"dialog-?", "dialog-0", true}, Case{"dialog-?", "dialog-10", false},
        Case{"dialog-?", "dialog-", false},
        // Sets, ranges, negation, and "]" or "[" as members.
        Case{"[abc]x", "bx", true}, Case{"[abc]x", "dx", false},
        Case{"dialog-[0-9]", "dialog-7", true}, Case{"dialog-[0-9]", "dialog-a", false},
        Case{"[!m]ain", "main", false}, Case{"[!m]ain", "rain", true}, Case{"[]]", "]", true},
        Case{"[!]]", "]", false}, Case{"[[]", "[", true}, Case{"[a-]", "-", true},
        Case{"x]", "x]", true}));

TEST(Glob, MalformedPatternsAreRefusedWithTheirFault) {
  // "[!" and "[]" run out of pattern before a closing "]" can follow a member, "[abc" and
  // "dialog-[" are plainly unclosed, and "[z-a]" is reversed.
  for (const char* pattern : {"[abc", "dialog-[", "[!", "[]", "[z-a]"}) {
    auto glob = compile_glob(pattern);
    ASSERT_FALSE(glob) << pattern;
    EXPECT_NE(glob.error().text.find(pattern), std::string::npos) << glob.error().text;
  }
  // The message names the fault: a reversed range says so, and an unclosed class reports that it
  // has no closing bracket.
  EXPECT_NE(compile_glob("[z-a]").error().text.find("reversed"), std::string::npos);
  EXPECT_NE(compile_glob("ab[cd").error().text.find("no closing"), std::string::npos);
}

}  // namespace
}  // namespace support
