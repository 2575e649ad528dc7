/*
 * Tests parse_page_json against the JSON library's own parser. Lone UTF-16 surrogate escapes,
 * which the library refuses, must read as the replacement character. Every other text, valid or
 * broken, must read exactly as JsonValue::parse reads it, or be refused the same way. A fixed list
 * of edge cases is joined by 20000 random texts from a recursive generator, about half of them
 * changed in one place, and each pair is compared by a helper that also tells the kinds of numbers
 * apart. A last case checks that a multi-megabyte string reads whole.
 */
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace support {
namespace {

// Each case pairs an escaped text with the bytes it must read as. A surrogate without a partner in
// the right place becomes EF BF BD, while a proper high-then-low pair still combines into one
// four-byte UTF-8 character.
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
  // The string check is an ASSERT so that get<std::string> is only reached on a string value.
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

// Whether two values are the same, kinds of numbers included (== takes 1 and 1u as equal).
::testing::AssertionResult same(const JsonValue& a, const JsonValue& b) {
  // Types are compared first, so a signed and an unsigned integer of equal value fail here even
  // though == would accept them.
  if (a.type() != b.type()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
  if (a.is_structured()) {
    // Sizes are checked before walking in step, so the iterator over b never passes its end; for
    // objects the keys must also match in iteration order.
    if (a.size() != b.size())
      return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (a.is_object() && x.key() != y.key())
        return ::testing::AssertionFailure() << x.key() << " vs " << y.key();
      if (auto inner = same(*x, *y); !inner) return inner;
    }
    return ::testing::AssertionSuccess();
  }
  // Scalars of the same type fall back to ==.
  if (a != b) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
  return ::testing::AssertionSuccess();
}

// Without a lone surrogate the page's text reads exactly as the JSON library reads it, valid or
// not; lone surrogates are the cases above.
TEST(ParsePageJson, ReadsWhatTheJsonLibraryReads) {
  // Hand-picked edge cases: a byte-order mark whole and cut short, number forms at and past the
  // 64-bit limits, duplicate keys, stray and trailing commas, control and malformed UTF-8 bytes,
  // embedded NUL bytes and trailing text. Whatever the library does with each is the expected
  // result.
  std::vector<std::string> texts = {
      "\xEF\xBB\xBF{}",
      "\xEF\xBB{}",
      " [ 1 , -2 , 3.5 , 1e3 , -0 , 0 ] ",
      "[01]",
      "[-]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[1e]",
      "[1E+2]",
      "[-0.0]",
      "[1-2]",
      "[123456789012345678]",
      "[1234567890123456789]",
      "[18446744073709551615]",
      "[18446744073709551616]",
      "[-9223372036854775808]",
      "[-9223372036854775809]",
      "[1e400]",
      R"({"a":1,"a":2})",
      R"({"a":{"b":[]},"a":[{}]})",
      R"({"a" : [true,false,null] })",
      "[tru]",
      "[nul]",
      "nulls",
      "[1,]",
      "[,1]",
      "{,}",
      R"({"a":1,})",
      R"({"a"})",
      R"({1:2})",
      "[",
      "]",
      "",
      "   ",
      "[\"\x01\"]",
      "[\"\x7f\"]",
      "[\"a\\qb\"]",
      R"(["\u00e9\u0000\/\b\f\n\r\t\\\""])",
      R"(["\u12"])",
      R"(["\uzzzz"])",
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",
      "[\"\xC0\x80\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"\xF4\x90\x80\x80\"]",
      "[\"\xE0\x9F\xBF\"]",
      "[\"\xC3\"]",
      "[\"abc",
      std::string("[\"a\0b\"]", 7),
      std::string("[1]\0x", 5),
      std::string("[1\0]", 5),
      "[[[[[[[[[[]]]]]]]]]]",
      "{} {}",
      "{}\n",
      "\"\"",
  };
  // Random values, half of them broken in one place.
  std::mt19937 random(32);
  // The generator is seeded with a fixed 32, so every run builds the same texts and a failure
  // reproduces.
  const auto pick = [&](std::initializer_list<const char*> choices) {
    return std::string(choices.begin()[random() % choices.size()]);
  };
  // A std::function lets the lambda call itself for the elements of arrays and objects.
  const std::function<std::string(int)> generate = [&](int depth) -> std::string {
    const auto space = [&] { return pick({"", "", " ", "\n\t"}); };
    // Past depth 3, only the three scalar cases can be drawn, which bounds the nesting. Before
    // that, arrays and objects have two chances in five.
    switch (random() % (depth > 3 ? 3 : 5)) {
      case 0:
        return pick({"0", "-0", "12", "-7", "1.5", "1e3", "-2.5E-3", "123456789012345678",
                     "18446744073709551615", "18446744073709551616", "-9223372036854775809"});
      case 1:
        return pick({R"("")", R"("a\"b")", R"("\u00e9\/")", "\"\xC3\xA9\"", R"("\ud83d\ude00")",
                     R"("x\ny")"});
      case 2:
        return pick({"true", "false", "null"});
      case 3: {
        std::string text = "[" + space();
        // Zero to three elements, with a comma only before the second and later ones.
        for (unsigned n = random() % 4, i = 0; i < n; ++i)
          text += (i ? "," : "") + space() + generate(depth + 1) + space();
        return text + "]";
      }
      default: {
        std::string text = "{" + space();
        for (unsigned n = random() % 4, i = 0; i < n; ++i)
          text += (i ? "," : "") + space() + pick({R"("a")", R"("b")", R"("\u0061")"}) + space() +
                  ":" + generate(depth + 1);
        return text + "}";
      }
    }
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text = generate(0);
    // at may equal the size, so an insertion can append at the end; erasing and overwriting first
    // check that at is inside the text.
    const auto at = random() % (text.size() + 1);
    // Draws 3 to 5 leave the text as generated, so about half the texts stay well-formed.
    switch (random() % 6) {
      case 0:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 1:
        text.insert(at, pick({"{", "}", "[", "]", ",", ":", "\"", "\\", "-", ".", "e", "0", " ",
                              "\xFF", "\x01", "\xC3"}));
        break;
      case 2:
        // Any 7-bit byte, control characters included, can replace the one at at.
        if (at < text.size()) text[at] = static_cast<char>(random() % 128);
        break;
    }
    texts.push_back(std::move(text));
  }
  for (const auto& text : texts) {
    // The non-throwing form of the library's parser returns a discarded value for broken text;
    // that value is the reference answer.
    const auto expected = JsonValue::parse(text, nullptr, false);
    const auto value = parse_page_json(text);
    if (expected.is_discarded()) {
      // A broken text may hold a lone surrogate, which reads as U+FFFD here.
      if (text.find("\\u") == std::string::npos) {
        EXPECT_TRUE(value.is_discarded()) << text;
      }
    } else {
      // Readable texts must match in value and in the kind of each number, not only under ==.
      EXPECT_TRUE(same(value, expected)) << text;
    }
  }
}

TEST(ParsePageJson, ALongStringReadsWhole) {
  // 4 MiB of one character, placed between two ordinary fields.
  const std::string piece(4 * 1024 * 1024, 'A');
  const auto value = parse_page_json(R"({"id":1,"base64":")" + piece + R"("})");
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value["base64"].get_ref<const std::string&>(), piece);
  // The number beside the long string must still read with the unsigned kind.
  EXPECT_TRUE(value["id"].is_number_unsigned());
}

}  // namespace
}  // namespace support
