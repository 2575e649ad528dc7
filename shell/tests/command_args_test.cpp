/*
 * Tests read_command_args and read_command_arg, which pull typed values out of a command call's
 * JSON arguments by key. Two readers shaped like real commands each take four keys in a fixed
 * order. Each parameterized case gives arguments and expects either the joined values or the text
 * of the first failure. The cases pin the error wording: key and command name first, then what was
 * found and what was expected, including how numbers that are negative, fractional or beyond 64
 * bits are classified.
 */
#include "bridge/command_args.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using framework::CommandCall;
using framework::Result;
using nlohmann::json;
using pelmor::read_command_arg;
using pelmor::read_command_args;

// Builds a call with a null app and a reply that discards its answer, since only argument reading
// is exercised. Both labels are main and the origin is local.
CommandCall call_with(std::string name, json args) {
  return CommandCall{std::move(name),
                     std::move(args),
                     "main",
                     "main",
                     framework::LocalOrigin{},
                     framework::AppRef(nullptr),
                     framework::CommandReply([](bool, std::string) {})};
}

// Reads like a notification command: title, body, silent, path.
Result<std::string> read_notification_like(const CommandCall& call) {
  // Keys are read in the order listed, and the first key that is missing or of the wrong type
  // decides the error: with only silent present, title is reported, not body.
  auto args = read_command_args<std::string, std::string, bool, std::optional<std::string>>(
      call, "title", "body", "silent", "path");
  if (!args) return std::unexpected(args.error());
  const auto& [title, body, silent, path] = *args;
  return title + "|" + body + "|" + (silent ? "silent" : "loud") + "|" + path.value_or("<none>");
}

// Reads like a ranged file read: two texts, then two unsigned numbers.
Result<std::string> read_range_like(const CommandCall& call) {
  auto args = read_command_args<std::string, std::string, std::uint64_t, std::uint64_t>(
      call, "entryId", "id", "offset", "length");
  if (!args) return std::unexpected(args.error());
  const auto& [entry_id, id, offset, length] = *args;
  return entry_id + "|" + id + "|" + std::to_string(offset) + "|" + std::to_string(length);
}

struct Case {
  const char* name;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  const char* command;
  const char* args;
  std::string expected;  // the value read, or the error text
};

class ReadCommandArg : public testing::TestWithParam<Case> {};

TEST_P(ReadCommandArg, AnswersTheValueOrTheFirstFailureInReadOrder) {
  const Case& c = GetParam();
  CommandCall call = call_with(c.command, json::parse(c.args));
  // Picks the reader by command name, so any case not named notify goes to the range reader.
  auto read = call.name == "notify" ? read_notification_like(call) : read_range_like(call);
  EXPECT_EQ(read ? *read : read.error().text, c.expected);
}

// Keys match case-sensitively, so Title with a number is an extra key and fails nothing. A null
// argument value reads as if every key were missing. In NegativeUnsigned, length holds a string,
// but offset fails first, so only offset is reported. A number past 2^64 − 1 is parsed as floating
// point, so TooLargeForUnsigned reports a float, just as 2.0 does.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCommandArg,
    testing::Values(
        Case{"AllPresent", "notify", R"({"title":"T","body":"B","silent":true,"path":"/inbox"})",
             "T|B|silent|/inbox"},
        Case{"ExtraKeysIgnored", "notify",
             R"({"zzz":[1],"title":"T","body":"B","silent":false,"Title":5})", "T|B|loud|<none>"},
        Case{"OptionalNull", "notify", R"({"title":"T","body":"B","silent":false,"path":null})",
             "T|B|loud|<none>"},
        Case{"FirstMissingNamedInReadOrder", "notify", R"({"silent":true})",
             "invalid args `title` for command `notify`: command notify missing required key "
             "title"},
        Case{"ArgumentsNotAnObject", "notify", "null",
             "invalid args `title` for command `notify`: command notify missing required key "
             "title"},
        Case{"NullForRequired", "notify", R"({"title":null,"body":"B","silent":true})",
             "invalid args `title` for command `notify`: invalid type: null, expected a string"},
        Case{"StringForBoolean", "notify", R"({"title":"T","body":"B","silent":"x"})",
             "invalid args `silent` for command `notify`: invalid type: string \"x\", expected a "
             "boolean"},
        Case{"OptionalOfWrongType", "notify",
             R"({"title":"T","body":"B","silent":true,"path":false})",
             "invalid args `path` for command `notify`: invalid type: boolean `false`, expected a "
             "string"},
        Case{"LargestUnsigned", "incoming_read",
             R"({"entryId":"e","id":"f","offset":0,"length":18446744073709551615})",
             "e|f|0|18446744073709551615"},
        Case{"NegativeUnsigned", "incoming_read",
             R"({"entryId":"e","id":"f","offset":-1,"length":"later fault"})",
             "invalid args `offset` for command `incoming_read`: invalid value: integer `-1`, "
             "expected u64"},
        Case{"FractionalUnsigned", "incoming_read",
             R"({"entryId":"e","id":"f","offset":1.5,"length":1})",
             "invalid args `offset` for command `incoming_read`: invalid type: floating point "
             "`1.5`, expected u64"},
        Case{"WholeFloatIsStillAFloat", "incoming_read",
             R"({"entryId":"e","id":"f","offset":0,"length":2.0})",
             "invalid args `length` for command `incoming_read`: invalid type: floating point "
             "`2.0`, expected u64"},
        Case{"TooLargeForUnsigned", "incoming_read",
             R"({"entryId":"e","id":"f","offset":0,"length":18446744073709551616})",
             "invalid args `length` for command `incoming_read`: invalid type: floating point "
             "`18446744073709551616.0`, expected u64"},
        Case{"QuoteInFoundString", "incoming_read",
             R"({"entryId":"e","id":"f","offset":"a\"b","length":1})",
             "invalid args `offset` for command `incoming_read`: invalid type: string \"a\\\"b\", "
             "expected u64"},
        Case{"ContainerFound", "incoming_read", R"({"entryId":{},"id":[],"offset":0,"length":1})",
             "invalid args `entryId` for command `incoming_read`: invalid type: map, expected a "
             "string"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ReadCommandArgList, OptionalListReadsEachElementAndFailsOnABadOne) {
  using Numbers = std::optional<std::vector<std::uint64_t>>;
  // An absent key is a success holding an empty optional, not an error.
  auto absent = read_command_arg<Numbers>(call_with("c", json::object()), "n");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  auto read = read_command_arg<Numbers>(call_with("c", json::parse(R"({"n":[1,2]})")), "n");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, (std::vector<std::uint64_t>{1, 2}));

  // One element of the wrong type fails the whole list, and the message names the list's key, not
  // the element's position.
  auto bad = read_command_arg<Numbers>(call_with("c", json::parse(R"({"n":[1,true]})")), "n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text,
            "invalid args `n` for command `c`: invalid type: boolean `true`, expected u64");
}

}  // namespace
