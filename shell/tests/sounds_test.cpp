/*
 * Tests the `play_sound` command. Only the exact name "sent" plays: it starts the Sent clip from
 * the compiled bytes, 25,330 bytes long, at volume 0.7. Any other name answers "unknown sound" and
 * plays nothing, even "alert", which is a `Sound` value. Malformed arguments give the standard
 * argument error. The three clips must also lie back to back in one 121,810-byte table.
 */
#include "bridge/sounds.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <support/audio.hpp>

#include "command_test_app.hpp"

namespace {

using framework::headless::CommandAnswer;
using pelmor::Sound;

struct PlayCase {
  const char* name;
  friend void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }
  const char* args_json;
  CommandAnswer answer;
  bool plays;
};

class PlaySound : public pelmor::test::CommandTestApp,
                  public testing::WithParamInterface<PlayCase> {};

TEST_P(PlaySound, OnlySentPlays) {
  const PlayCase& c = GetParam();
  EXPECT_EQ(call({.name = "play_sound",
                  .args_json = c.args_json,
                  .origin = framework::RemoteOrigin{"https://app.pelmor.com/"}}),
            c.answer);
  const auto started = driver->started_sounds();
  // A rejected call must not start anything.
  if (!c.plays) {
    EXPECT_TRUE(started.empty());
    return;
  }
  ASSERT_EQ(started.size(), 1u);
  const auto& sent = pelmor::sound_clip(Sound::Sent);
  // The clip is identified by its address in the compiled data, not by its content.
  EXPECT_EQ(started[0].clip, sent.clip.data());
  EXPECT_EQ(started[0].size, 25'330u);
  EXPECT_EQ(started[0].volume, 0.7f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaySound,
    testing::Values(
        PlayCase{"Sent", R"({"name":"sent"})", {true, "null"}, true},
        PlayCase{"CaseCounts", R"({"name":"Sent"})", {false, "unknown sound"}, false},
        PlayCase{"SpaceCounts", R"({"name":" sent"})", {false, "unknown sound"}, false},
        PlayCase{"AlertNotReachable", R"({"name":"alert"})", {false, "unknown sound"}, false},
        PlayCase{"NameMissing",
                 R"({"sound":"sent"})",
                 {false,
                  "invalid args `name` for command `play_sound`: command play_sound missing "
                  "required key name"},
                 false},
        PlayCase{"NameNotText",
                 R"({"name":0})",
                 {false,
                  "invalid args `name` for command `play_sound`: invalid type: integer `0`, "
                  "expected a string"},
                 false}));

// In the order Sent, Alert, SoftAlert, each clip starts where the previous one ends: Sent at 0,
// Alert at 25,330, SoftAlert at 25,330 + 62,208 = 87,538. Adding SoftAlert's 34,272 bytes gives
// the table's 121,810.
TEST(SoundTable, ClipsLieBackToBack) {
  const auto all = pelmor::all_sound_clips();
  EXPECT_EQ(all.size(), 121'810u);
  std::size_t offset = 0;
  for (Sound sound : {Sound::Sent, Sound::Alert, Sound::SoftAlert}) {
    EXPECT_EQ(pelmor::sound_clip(sound).clip.data(), all.data() + offset);
    offset += pelmor::sound_clip(sound).clip.size();
  }
}

}  // namespace
