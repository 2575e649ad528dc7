#include <gtest/gtest.h>

#include <string>

#include "support/json.hpp"

namespace support {
namespace {

TEST(ParsePageJson, ALoneSurrogateReadsAsTheReplacementCharacter) {
  struct Case {
    const char* text;  // as JSON.stringify writes it
    std::string value;
  };
  const Case cases[] = {
      {R"("a\ud800b")",
       "a\xEF\xBF\xBD"
       "b"},
      {R"("\udc00")", "\xEF\xBF\xBD"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // lone, then a pair
      {R"("\udbff")", "\xEF\xBF\xBD"},
      {R"("x\\ud800")", "x\\ud800"},  // an escaped backslash, not an escape
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    const auto value = parse_page_json(c.text);
    ASSERT_TRUE(value.is_string()) << c.text;
    EXPECT_EQ(value.get<std::string>(), c.value) << c.text;
  }
  const auto object = parse_page_json(R"({"\ud800":["\udfff",1]})");
  EXPECT_EQ(object, JsonValue::parse(R"({"\ufffd":["\ufffd",1]})"));
}

TEST(ParsePageJson, TextThatIsNoJsonStaysRefused) {
  for (const char* text : {"", "{", R"("\ud800)", R"(\ud800)", R"({"a":\ud800})", "\"\\u12\""})
    EXPECT_TRUE(parse_page_json(text).is_discarded()) << text;
}

}  // namespace
}  // namespace support
