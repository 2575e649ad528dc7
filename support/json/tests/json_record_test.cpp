/*
 * Tests read_json_record on small record types declared through JsonRecord specializations, each
 * giving a name, a field table whose order is the array form's order, and optionally object_only.
 * The cases cover both forms, optional fields absent or null, skipped unknown keys, string escapes
 * and UTF-8 checks, unsigned integer limits, map fields and the nesting limit. Most failures are
 * compared as whole text, so the wording and the line and column a message points at are part of
 * what is checked.
 */
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json_record.hpp"

namespace {

// Readable as an object or as a two-element array ["id", size], and the array-form and map tests
// use both.
struct Part {
  std::string id;
  std::uint64_t size = 0;
};

// The tests treat note and tags as optional, left empty when absent or null, while a missing id,
// stamp or parts is refused.
struct Sheet {
  std::string id;
  std::uint64_t stamp = 0;
  std::optional<std::string> note;
  std::optional<std::vector<std::string>> tags;
  std::vector<Part> parts;
};

// Read from a JSON object whose keys may be any string, the empty one included.
struct Catalog {
  std::map<std::string, Part> parts;
};

// Read from objects only, with a field of a record that has both forms.
struct Order {
  Part part;
};

}  // namespace

template <>
struct support::JsonRecord<Part> {
  static constexpr std::string_view name = "Part";
  // Table order fixes the array form: ["p", 2] sets id, then size.
  static constexpr JsonField fields[] = {json_field<&Part::id>("id"),
                                         json_field<&Part::size>("size")};
};

template <>
struct support::JsonRecord<Sheet> {
  static constexpr std::string_view name = "Sheet";
  static constexpr JsonField fields[] = {
      json_field<&Sheet::id>("id"), json_field<&Sheet::stamp>("stamp"),
      json_field<&Sheet::note>("note"), json_field<&Sheet::tags>("tags"),
      json_field<&Sheet::parts>("parts")};
};

template <>
struct support::JsonRecord<Catalog> {
  static constexpr std::string_view name = "Catalog";
  static constexpr JsonField fields[] = {json_field<&Catalog::parts>("parts")};
};

template <>
struct support::JsonRecord<Order> {
  static constexpr std::string_view name = "Order";
  // Applies only where Order itself is read; its part field still accepts Part's array form.
  static constexpr bool object_only = true;
  static constexpr JsonField fields[] = {json_field<&Order::part>("part")};
};

namespace {

using support::read_json_record;
using ::testing::HasSubstr;

// Gives "(read)" on success, so an unexpected success shows as a mismatched message.
std::string failure(std::string_view text) {
  auto sheet = read_json_record<Sheet>(text);
  if (sheet) return "(read)";
  return sheet.error().text();
}

// Leading and trailing whitespace are allowed and keys come in any order. The unknown "extra"
// value is skipped whole, so its inner "id":2 never meets the top-level id field.
TEST(JsonRecordTest, ReadsObjectFormWithOptionalsAbsentOrNull) {
  auto sheet = read_json_record<Sheet>(
      " {\"id\":\"a\",\"stamp\":7,\"note\":null,\"extra\":{\"deep\":[1,{\"x\":[]}],\"id\":2},"
      "\"parts\":[{\"size\":3,\"id\":\"p\",\"other\":null}]}\r\n\t");
  ASSERT_TRUE(sheet) << sheet.error().text();
  EXPECT_EQ(sheet->id, "a");
  EXPECT_EQ(sheet->stamp, 7u);
  EXPECT_FALSE(sheet->note);
  EXPECT_FALSE(sheet->tags);
  ASSERT_EQ(sheet->parts.size(), 1u);
  EXPECT_EQ(sheet->parts[0].id, "p");
  EXPECT_EQ(sheet->parts[0].size, 3u);
}

// note is null in the array form, and the parts elements mix Part's array and object forms.
TEST(JsonRecordTest, ReadsArrayFormInDeclarationOrder) {
  auto sheet =
      read_json_record<Sheet>(R"(["a", 1, null, ["x", "y"], [["p", 2], {"id":"q","size":0}]])");
  ASSERT_TRUE(sheet) << sheet.error().text();
  EXPECT_EQ(sheet->id, "a");
  EXPECT_FALSE(sheet->note);
  EXPECT_EQ(sheet->tags, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(sheet->parts.size(), 2u);
  EXPECT_EQ(sheet->parts[1].id, "q");
}

TEST(JsonRecordTest, ARecordDeclaredObjectOnlyRefusesTheArrayForm) {
  auto order = read_json_record<Order>(R"({"part":["p",2]})");
  ASSERT_TRUE(order) << order.error().text();
  EXPECT_EQ(order->part.size, 2u);
  // The refusal points at the `[` in column 1.
  auto array = read_json_record<Order>(R"([{"id":"p","size":2}])");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().text(), "invalid type: array, expected struct Order at line 1 column 1");
}

TEST(JsonRecordTest, DecodesStringEscapesAndKeepsUtf8) {
  auto sheet = read_json_record<Sheet>(
      R"({"id":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","stamp":0,"note":"ü€𝄞","parts":[]})");
  ASSERT_TRUE(sheet) << sheet.error().text();
  EXPECT_EQ(sheet->id, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(sheet->note, "ü€𝄞");

  // Plain text, raw UTF-8 and escapes in turn, so that every run is copied whole and in place.
  sheet = read_json_record<Sheet>(
      R"({"id":"ab\ncd\"","stamp":0,"tags":["é x\tü","a\u0041é€b","","\\z"],"parts":[]})");
  ASSERT_TRUE(sheet) << sheet.error().text();
  EXPECT_EQ(sheet->id, "ab\ncd\"");
  EXPECT_EQ(sheet->tags, (std::vector<std::string>{"é x\tü", "aAé€b", "", "\\z"}));
}

TEST(JsonRecordTest, MatchesKeysAfterDecodingEscapes) {
  auto sheet = read_json_record<Sheet>(R"({"\u0069d":"a","stamp":0,"parts":[]})");
  ASSERT_TRUE(sheet) << sheet.error().text();
  EXPECT_EQ(sheet->id, "a");
}

TEST(JsonRecordTest, UnsignedIntegerForms) {
  struct Case {
    std::string stamp;
    std::optional<std::uint64_t> value;  // none: refused
    std::size_t column = 19;             // where a refusal points: the value's first byte
  };
  // The default column 19 is where the value starts after {"id":"a","stamp":; for "01" the refusal
  // is at column 20, the digit after the leading zero. 2^64 - 1 is the largest value accepted. One
  // more is refused, as are fractions, exponents, negatives including -0, strings, null and true.
  const Case cases[] = {
      {"0", 0u},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1E+0", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"01", std::nullopt, 20},  // at the digit after the leading zero
      {"\"12\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    auto sheet = read_json_record<Sheet>("{\"id\":\"a\",\"stamp\":" + c.stamp + ",\"parts\":[]}");
    if (c.value) {
      ASSERT_TRUE(sheet) << c.stamp << ": " << sheet.error().text();
      EXPECT_EQ(sheet->stamp, *c.value) << c.stamp;
    } else {
      ASSERT_FALSE(sheet) << c.stamp;
      // Each refusal carries the field prefix, so the message names stamp.
      EXPECT_THAT(sheet.error().message, HasSubstr("field `stamp`")) << c.stamp;
      EXPECT_EQ(sheet.error().column, c.column) << c.stamp << ": " << sheet.error().text();
    }
  }
}

TEST(JsonRecordTest, RefusesWithMessagesNamingKeysAndRecords) {
  struct Case {
    std::string text;
    std::string message;  // the whole text of the failure
  };
  // Columns are 1-based byte positions. A duplicate points at the second key's quote (column 32,
  // or 33 after a null), a missing field at the closing brace, a short array at its `]`, a
  // leftover element at its first byte, and an end of input one past the last byte. Missing fields
  // are named in table order, so {"note":"x"} names id first. A byte order mark is not skipped,
  // and a form feed is not whitespace.
  const Case cases[] = {
      {R"({"id":"a","stamp":1,"note":"x","note":"x","parts":[]})",
       "duplicate field `note` in struct Sheet at line 1 column 32"},
      {R"({"id":"a","stamp":1,"note":null,"note":"x","parts":[]})",
       "duplicate field `note` in struct Sheet at line 1 column 33"},
      {R"({"note":"x"})", "missing field `id` in struct Sheet at line 1 column 12"},
      {R"({"parts":[],"stamp":1})", "missing field `id` in struct Sheet at line 1 column 22"},
      {R"({"id":"a","note":"x"})", "missing field `stamp` in struct Sheet at line 1 column 21"},
      {R"({"id":"a","stamp":1})", "missing field `parts` in struct Sheet at line 1 column 20"},
      {R"("a")", "invalid type: string, expected struct Sheet at line 1 column 1"},
      {R"(null)", "invalid type: null, expected struct Sheet at line 1 column 1"},
      {R"({"id":"a","stamp":1,"parts":["p"]})",
       "field `parts`: invalid type: string, expected struct Part at line 1 column 30"},
      {R"({"id":"a","stamp":1,"parts":[{"id":"p"}]})",
       "field `parts`: missing field `size` in struct Part at line 1 column 39"},
      {R"({"id":"a","stamp":1,"tags":["x",null],"parts":[]})",
       "field `tags`: invalid type: null, expected a string at line 1 column 33"},
      {R"({"id":1,"stamp":1,"parts":[]})",
       "field `id`: invalid type: number, expected a string at line 1 column 7"},
      {R"(["a",1,null,null])",
       "invalid length 4, expected struct Sheet with 5 elements at line 1 column 17"},
      {R"(["a",1,null,null,[],"left","over"])",
       "invalid length, expected fewer elements in array: struct Sheet with 5 elements at line 1 "
       "column 21"},
      {R"({"id":"a","stamp":1,"parts":[["p"]]})",
       "field `parts`: invalid length 1, expected struct Part with 2 elements at line 1 column 34"},
      {"\xEF\xBB\xBF{\"id\":\"a\",\"stamp\":1,\"parts\":[]}",
       "expected struct Sheet, found a byte that begins no JSON value at line 1 column 1"},
      {R"({"id":"a","stamp":1,"parts":[]} {})",
       "trailing characters after the value at line 1 column 33"},
      {R"({"id":"a","stamp":1,"parts":[]}x)",
       "trailing characters after the value at line 1 column 32"},
      {"{\"id\":\"a\",\n \"stamp\":1,\n \"x\":[1,,2],\"parts\":[]}",
       "expected a value at line 3 column 9"},
      {"{\"id\":\"a\"\f,\"stamp\":1,\"parts\":[]}",
       "expected `,` or `}` in struct Sheet at line 1 column 10"},
      {R"({"id":"a","stamp":1,"parts":[],})",
       "expected a key string in struct Sheet at line 1 column 32"},
      {R"({"id":"a","stamp":1,"parts":[])",
       "expected `,` or `}` in struct Sheet at line 1 column 31"},
      {"", "unexpected end of input, expected struct Sheet at line 1 column 1"},
      {R"({"id":"a","x":tru,"stamp":1,"parts":[]})", "invalid literal at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;
}

TEST(JsonRecordTest, RefusesMalformedStrings) {
  struct Case {
    std::string id;  // the raw text between the quotes
    std::string message;
  };
  // Only the message is compared. Lone surrogates are refused: a low one first, or a high one
  // followed by an escape that is not a low one.
  const Case cases[] = {
      {"a\x01", "field `id`: control character in a string"},
      {"\xC3", "field `id`: invalid UTF-8 in a string"},
      {"\xC0\xAF", "field `id`: invalid UTF-8 in a string"},          // overlong
      {"\xED\xA0\x80", "field `id`: invalid UTF-8 in a string"},      // encoded surrogate
      {"\xF4\x90\x80\x80", "field `id`: invalid UTF-8 in a string"},  // past U+10FFFF
      {"\\ud800", "field `id`: lone surrogate in a \\u escape"},
      {"\\udc00\\ud800", "field `id`: lone surrogate in a \\u escape"},
      {"\\ud800\\u0041", "field `id`: lone surrogate in a \\u escape"},
      {"\\u12G4", "field `id`: invalid \\u escape in a string"},
      {"\\x", "field `id`: invalid escape in a string"},
  };
  for (const auto& c : cases) {
    auto sheet = read_json_record<Sheet>("{\"id\":\"" + c.id + "\",\"stamp\":1,\"parts\":[]}");
    ASSERT_FALSE(sheet) << c.id;
    EXPECT_EQ(sheet.error().message, c.message) << c.id;
  }
}

TEST(JsonRecordTest, DeepNestingInAnUnknownKeyFailsWithoutExhaustingTheStack) {
  // The skipped value is nested 100000 deep; the read must stop at the 128-level limit rather than
  // recurse. The same place accepts 100 levels, so the limit covers skipped values too.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto sheet =
      read_json_record<Sheet>("{\"x\":" + deep + ",\"id\":\"a\",\"stamp\":1,\"parts\":[]}");
  ASSERT_FALSE(sheet);
  EXPECT_THAT(sheet.error().message, HasSubstr("nesting deeper than 128 levels"));

  const std::string shallow = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(
      read_json_record<Sheet>("{\"x\":" + shallow + ",\"id\":\"a\",\"stamp\":1,\"parts\":[]}"));
}

}  // namespace

namespace {

TEST(JsonRecordTest, ReadsMapsWithKeysOfTheWritersChoosing) {
  // Map values take Part in either form, and the empty key is a key like any other. std::map
  // orders entries by key whatever their order in the text.
  auto catalog = read_json_record<Catalog>(
      R"({"parts":{"b":{"id":"x","size":2},"a":["y",1],"":{"id":"z","size":0}}})");
  ASSERT_TRUE(catalog) << catalog.error().text();
  ASSERT_EQ(catalog->parts.size(), 3u);
  EXPECT_EQ(catalog->parts["a"].id, "y");
  EXPECT_EQ(catalog->parts["b"].size, 2u);
  EXPECT_EQ(catalog->parts[""].id, "z");
  ASSERT_TRUE(read_json_record<Catalog>(R"({"parts":{}})"));

  // Errors inside a map carry the field's prefix and, for a value, the key's too: "field `parts`:
  // key `a`: ...". A repeated key is reported at its quote, column 35.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"parts":[]})", "field `parts`: invalid type: array, expected a map at line 1 column 10"},
      {R"({"parts":{"a":{"id":"x","size":1},"a":{"id":"y","size":2}}})",
       "field `parts`: duplicate key `a` in a map at line 1 column 35"},
      {R"({"parts":{"a":{"id":"x"}}})",
       "field `parts`: key `a`: missing field `size` in struct Part at line 1 column 24"},
      {R"({"parts":{"a" {}}})",
       "field `parts`: expected `:` after a key in a map at line 1 column 15"},
      {R"({"parts":{1:{}}})", "field `parts`: expected a key string in a map at line 1 column 11"},
      {R"({"parts":{"a":["x",1] "b":["y",2]}})",
       "field `parts`: expected `,` or `}` in a map at line 1 column 23"},
  };
  for (const auto& [text, message] : cases) {
    auto read = read_json_record<Catalog>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text(), message) << text;
  }
}

}  // namespace
