#include <gtest/gtest.h>

#include "support/json.hpp"

namespace {

struct QuoteCase {
  std::string input;
  std::string quoted;
};

TEST(JsonQuote, EscapesOnlyQuoteBackslashAndControlCharacters) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"</script>", R"("</script>")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\xe2\x80\xa8\xe2\x80\xa9\""},  // U+2028, U+2029 as they are
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(support::json_quote(c.input), c.quoted) << c.input;
}

TEST(JsonQuote, ParsesBackToTheSameText) {
  std::string all;
  for (int i = 1; i < 128; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(nlohmann::json::parse(support::json_quote(all)).get<std::string>(), all);
}

TEST(JsonQuote, AppendsAfterWhatIsThere) {
  std::string out = "[1,";
  support::append_json_quoted(out, "a\"b\n");
  support::append_json_quoted(out, "");
  EXPECT_EQ(out, R"([1,"a\"b\n""")");
}

TEST(JsonValue, WritesObjectsCompactlyWithKeysInByteOrder) {
  support::JsonValue value = {{"platform", "x"}, {"appVersion", "1"}, {"B", 2}, {"a", nullptr}};
  // Byte order puts "B" (0x42) before "a" (0x61).
  EXPECT_EQ(value.dump(), R"({"B":2,"a":null,"appVersion":"1","platform":"x"})");
}

}  // namespace
