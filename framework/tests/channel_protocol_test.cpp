/*
 * Checks that calls, answers and receipts come back from their decoders exactly as they were
 * encoded. Each piece of a call is written as a count, a colon and then its text, so colons and
 * digits inside the pieces do not matter. Each decoder returns an empty value for malformed input:
 * a short prefix, a missing or negative count, a count beyond the end, or a count too large to
 * fit. An answer carries its outcome and its text, and optionally a receipt number that the page
 * sends back in a receipt message of its own.
 */
#include "channel_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace framework::channel {
namespace {

// Each piece holds colons and leading digits, which would throw off a decoder that split on
// separators.
TEST(ChannelProtocol, ACallComesBackAsItWasSent) {
  // Separators and digits inside the pieces must not confuse the counts.
  const std::string command = "12:odd:name", document = "https://app.example/a?b=1:2#3",
                    args = R"({"text":"4:x","n":5})";
  const auto sent = encode_call(command, document, args);
  const auto call = decode_call(sent);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, command);
  EXPECT_EQ(call->document, document);
  EXPECT_EQ(call->args, args);

  // All three pieces empty still make a valid call.
  const auto sent_empty = encode_call("", "", "");
  const auto empty = decode_call(sent_empty);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->command, "");
  EXPECT_EQ(empty->document, "");
  EXPECT_EQ(empty->args, "");
}

TEST(ChannelProtocol, MalformedCallsAreRefused) {
  const std::string prefix(CALL_PREFIX);
  for (const std::string& name : {
           // A name that matches only part of the call prefix is refused, as well as every
           // malformed case below.
           std::string("framework.invoke"),       // the prefix cut short
           prefix,                                // no command
           prefix + "4ping",                      // no separator
           prefix + ":ping",                      // no count
           prefix + "-4:ping0:",                  // a negative count
           prefix + "9:ping0:{}",                 // a count beyond the end
           prefix + "4:ping",                     // no document
           prefix + "4:ping30:https://a/",        // the document cut short
           prefix + "99999999999999999999999:x",  // a count that does not fit
       }) {
    EXPECT_FALSE(decode_call(name)) << name;
  }
  // is_call refuses a name that does not start with the call prefix.
  EXPECT_FALSE(is_call("other.message"));
}

TEST(ChannelProtocol, AnswersCarryTheirOutcome) {
  const auto sent_ok = encode_answer(true, R"({"a":1})");
  const auto ok = decode_answer(sent_ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->text, R"({"a":1})");
  const auto sent_failed = encode_answer(false, "Command x not found");
  const auto failed = decode_answer(sent_failed);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->text, "Command x not found");
  // An answer encoded without a receipt number decodes with none.
  EXPECT_FALSE(ok->receipt);
  EXPECT_FALSE(decode_answer(""));
  EXPECT_FALSE(decode_answer("2null"));
}

TEST(ChannelProtocol, ABulkAnswerAsksForItsReceipt) {
  // The largest 64-bit value is used to check that receipt numbers travel without loss.
  const auto sent = encode_answer(true, "[1]", 18446744073709551615u);
  const auto answer = decode_answer(sent);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->text, "[1]");
  EXPECT_EQ(answer->receipt, 18446744073709551615u);
  const auto receipt = encode_receipt(*answer->receipt);
  EXPECT_TRUE(is_receipt(receipt));
  // A receipt is never taken for a call, so the two messages can share one channel.
  EXPECT_FALSE(is_call(receipt));
  EXPECT_EQ(decode_receipt(receipt), 18446744073709551615u);

  // The last case is one past the largest 64-bit value and is refused, as is every other malformed
  // receipt-bearing answer in the list.
  for (const char* name : {"+1", "+:1null", "+x:1null", "+1:2null", "+18446744073709551616:1null"})
    EXPECT_FALSE(decode_answer(name)) << name;
  const std::string prefix(RECEIPT_PREFIX);
  for (const std::string& name :
       {prefix, prefix + "x", prefix + "1x", prefix + "-1", prefix + "18446744073709551616"})
    EXPECT_FALSE(decode_receipt(name)) << name;
}

}  // namespace
}  // namespace framework::channel
