// The one writer of the shell's lines on standard error.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "report.hpp"

namespace pelmor::test {
namespace {

TEST(OneLine, WritesControlCharactersAsEscapesAndLeavesOtherTextAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, \"quoted\" \\ as it is", "plain text, \"quoted\" \\ as it is"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {std::string("nul\0bell\a", 9) + "\x1b[31m\x7f", "nul\\x00bell\\x07\\x1b[31m\\x7f"},
      // C1 controls in UTF-8; the letters and the no-break space around them stay.
      {"\u00e9\u0085\u009b\u00a0\u00fc", "\u00e9\\u0085\\u009b\u00a0\u00fc"},
      {"ends in a lone \xc2", "ends in a lone \xc2"},
      {"", ""},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(one_line(text), line) << text;
}

// Each line is "pelmor: ", then `what`, ": ", and the error passed through `one_line`. An error
// holding newlines therefore still writes one line, and an empty error still leaves the ": ".
TEST(ReportFailure, WritesOneLineWhateverTheErrorHolds) {
  struct Case {
    std::string what;
    std::string error;
    std::string written;
  };
  const Case cases[] = {
      {"could not save a download", "No space left on device",
       "pelmor: could not save a download: No space left on device\n"},
      {"notification failed", "refused\x1b[2J\npelmor: forged\r\u009b",
       "pelmor: notification failed: refused\\x1b[2J\\npelmor: forged\\r\\u009b\n"},
      {"update check failed", "", "pelmor: update check failed: \n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    report_failure(c.what, c.error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written) << c.error;
  }
  testing::internal::CaptureStderr();
  // `report` writes the prefix and the text, with no error part.
  report("the generated application context failed during its creation");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelmor: the generated application context failed during its creation\n");
}

}  // namespace
}  // namespace pelmor::test
