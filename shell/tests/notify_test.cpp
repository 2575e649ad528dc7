/*
 * Tests the `notify` command end to end through `CommandTestApp`. Each call sends JSON arguments
 * from one remote origin, then checks the command's answer, the banners the headless driver
 * recorded and the sounds it started. The argument cases check that the first wrong key, in the
 * order title, body, silent, path, actions, is the one named, and that a rejected call shows and
 * plays nothing. The cut cases check that a title keeps its first 200 characters and a body its
 * first 1000, counted in characters rather than bytes. Further tests cover the silent flag, a
 * refusing notification service, `is_app_path`, `banner_actions`, and the order of the main
 * window's page scripts.
 */
#include "bridge/notify.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/sounds.hpp"
#include "command_test_app.hpp"

namespace {

using framework::RemoteOrigin;
using framework::headless::CommandAnswer;
using framework::headless::PostedBanner;
using pelmor::Action;
using pelmor::Sound;
using testing::ElementsAre;
using testing::IsEmpty;

// Zero `times` gives an empty string. The tests use it to build text whose byte count differs from
// its character count: repeat("\U0001F4EC", 200) is 200 characters but 800 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

class Notify : public pelmor::test::CommandTestApp {
 protected:
  // Every call comes from the same remote page origin. The arguments are serialised with `dump`,
  // so the command receives JSON text just as a page would send it.
  CommandAnswer notify(const nlohmann::json& args) {
    return call({.name = "notify",
                 .args_json = args.dump(),
                 .origin = RemoteOrigin{"https://app.pelmor.com/inbox"}});
  }
  // The sounds started so far, by name.
  std::vector<Sound> sounds() {
    // A started sound is mapped back to a `Sound` only when its clip pointer, size and volume all
    // equal those of a known clip. A start that matches no clip is dropped, so the result can be
    // shorter than `started_sounds()`.
    std::vector<Sound> found;
    for (const auto& started : driver->started_sounds()) {
      for (Sound sound : {Sound::Sent, Sound::Alert, Sound::SoftAlert}) {
        // Matching is by the address of the compiled clip bytes, not by their content.
        const auto& clip = pelmor::sound_clip(sound);
        if (started.clip == clip.clip.data() && started.size == clip.clip.size() &&
            started.volume == clip.volume)
          found.push_back(sound);
      }
    }
    return found;
  }
  // The driver's banners in the order they were posted; the ordered `ElementsAre` checks below
  // rely on that order.
  std::vector<PostedBanner> banners() { return driver->posted_banners(); }
};

// ---- arguments, in reading order: the first one wrong is the one named

struct ArgumentCase {
  const char* name;
  // Lets gtest print the case's name instead of its raw fields when a parameterised test fails.
  friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }
  // Raw JSON text, parsed inside the test so that nulls, maps and wrong types reach the command
  // exactly as written.
  const char* args_json;
  // The whole expected error text, prefix included.
  const char* error;
};

class NotifyArguments : public Notify, public testing::WithParamInterface<ArgumentCase> {};

// Besides the `false` answer and its exact text, a rejected call must leave both the banner list
// and the sound list empty.
TEST_P(NotifyArguments, RejectWithoutBannerOrSound) {
  EXPECT_EQ(notify(nlohmann::json::parse(GetParam().args_json)),
            (CommandAnswer{false, GetParam().error}));
  EXPECT_THAT(banners(), IsEmpty());
  EXPECT_THAT(sounds(), IsEmpty());
}

// Builds the common prefix by string-literal concatenation: INVALID("title") becomes "invalid args
// `title` for command `notify`: ", and the case's own message follows it.
#define INVALID(key) "invalid args `" key "` for command `notify`: "
// Each case breaks only the first key that fails in reading order. In "NothingNamesTitle" only
// `path` is present and it is a number, yet the error names `title`, because title is checked
// first. An array-form action needs exactly three strings: two elements and four elements give
// different messages. An object with an unknown key reports the missing `id` before `path`.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyArguments,
    testing::Values(
        ArgumentCase{"NothingNamesTitle", R"({"path":5})",
                     INVALID("title") "command notify missing required key title"},
        ArgumentCase{"TitleNotText", R"({"title":1,"body":2})",
                     INVALID("title") "invalid type: integer `1`, expected a string"},
        ArgumentCase{"BodyMissing", R"({"title":"t","silent":false})",
                     INVALID("body") "command notify missing required key body"},
        ArgumentCase{"BodyNull", R"({"title":"t","body":null,"silent":false})",
                     INVALID("body") "invalid type: null, expected a string"},
        ArgumentCase{"SilentMissing", R"({"title":"t","body":"b"})",
                     INVALID("silent") "command notify missing required key silent"},
        ArgumentCase{"SilentText", R"({"title":"t","body":"b","silent":"yes"})",
                     INVALID("silent") "invalid type: string \"yes\", expected a boolean"},
        ArgumentCase{"PathNumber", R"({"title":"t","body":"b","silent":true,"path":5})",
                     INVALID("path") "invalid type: integer `5`, expected a string"},
        ArgumentCase{"ActionsObject", R"({"title":"t","body":"b","silent":true,"actions":{}})",
                     INVALID("actions") "invalid type: map, expected a sequence"},
        ArgumentCase{"ActionText", R"({"title":"t","body":"b","silent":true,"actions":["x"]})",
                     INVALID("actions") "invalid type: string \"x\", expected struct Action"},
        ArgumentCase{"ActionArrayOfTwo",
                     R"({"title":"t","body":"b","silent":true,"actions":[["a","b"]]})",
                     INVALID("actions") "invalid length 2, expected struct Action with 3 elements"},
        ArgumentCase{"ActionArrayOfFour",
                     R"({"title":"t","body":"b","silent":true,"actions":[["a","b","/c","d"]]})",
                     INVALID("actions") "invalid length 4, expected fewer elements in array"},
        ArgumentCase{"ActionArrayElementNotText",
                     R"({"title":"t","body":"b","silent":true,"actions":[["a",2,"/c"]]})",
                     INVALID("actions") "invalid type: integer `2`, expected a string"},
        ArgumentCase{"ActionWithoutPath",
                     R"({"title":"t","body":"b","silent":true,"actions":[{"id":"a","title":"b"}]})",
                     INVALID("actions") "missing field `path`"},
        ArgumentCase{"ActionWithoutAnyKeyNamesId",
                     R"({"title":"t","body":"b","silent":true,"actions":[{"x":1}]})",
                     INVALID("actions") "missing field `id`"},
        ArgumentCase{"ActionValueNotText",
                     R"({"title":"t","body":"b","silent":true,)"
                     R"("actions":[{"id":"a","title":null,"path":"/"}]})",
                     INVALID("actions") "invalid type: null, expected a string"},
        // A bad element anywhere stops the whole call, also after good ones.
        ArgumentCase{
            "BadActionAfterGoodOnes",
            R"({"title":"t","body":"b","silent":true,)"
            R"("actions":[["a","A","/a"],["b","B","/b"],["c","C"]]})",
            INVALID("actions") "invalid length 2, expected struct Action with 3 elements"}));
#undef INVALID

// ---- the banner's texts: cut in characters, never in bytes, nothing appended

struct CutCase {
  // The case's name, shown by `PrintTo` in failure output.
  const char* name;
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
  // The input texts sent to the command.
  std::string title, body;
  // The texts the banner must show after cutting.
  std::string shown_title, shown_body;
};

class NotifyCuts : public Notify, public testing::WithParamInterface<CutCase> {};

TEST_P(NotifyCuts, ShowTheFirstCharacters) {
  const CutCase& c = GetParam();
  // A successful call answers `true` with the JSON text "null".
  EXPECT_EQ(notify({{"title", c.title}, {"body", c.body}, {"silent", false}}),
            (CommandAnswer{true, "null"}));
  // Stops the test before `[0]` could index an empty list.
  ASSERT_EQ(banners().size(), 1u);
  EXPECT_EQ(banners()[0].title, c.shown_title);
  EXPECT_EQ(banners()[0].body, c.shown_body);
}

// Worked cuts: "Title201Emoji" is 201 four-byte characters (804 bytes) and shows 200 of them (800
// bytes). In "TitleMixedWidths" each piece is 1+2+3+4 = 10 bytes and 4 characters, so 51 pieces
// (204 characters) become 50 pieces. "Body1001" is 999 'b' plus é and z, 1001 characters; the cut
// falls after é, and both of é's bytes are kept. Markup and ampersands pass through unescaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyCuts,
    testing::Values(
        CutCase{"Title201", std::string(201, 't'), "b", std::string(200, 't'), "b"},
        CutCase{"Title200Emoji", repeat("\U0001F4EC", 200), "", repeat("\U0001F4EC", 200), ""},
        CutCase{"Title201Emoji", repeat("\U0001F4EC", 201), "", repeat("\U0001F4EC", 200), ""},
        CutCase{"TitleMixedWidths", repeat("a\u00e9\u20ac\U0001F600", 51), "",
                repeat("a\u00e9\u20ac\U0001F600", 50), ""},
        CutCase{"Body1000", "t", std::string(1000, 'b'), "t", std::string(1000, 'b')},
        CutCase{"Body1001", "t", std::string(999, 'b') + "\u00e9z", "t",
                std::string(999, 'b') + "\u00e9"},
        CutCase{"BothEmpty", "", "", "", ""},
        CutCase{"MarkupPassedAsIs", "<b>Hi</b> & co", "a < b", "<b>Hi</b> & co", "a < b"}));

// The path and the action list never stop a banner. A path that `is_app_path` rejects, or an
// action list holding an invalid id, still gives a shown banner, and a JSON null is accepted in
// place of either.
TEST_F(Notify, ShownWithAnyPathOrActions) {
  // The paths include an empty one, one with no leading slash, one with two leading slashes, and
  // slash-prefixed ones of 200 and 201 bytes.
  const nlohmann::json paths[] = {
      nullptr, "/", "", "//evil.example/x", "x", "/" + repeat("p", 199), "/" + repeat("p", 200)};
  for (const auto& path : paths) {
    EXPECT_EQ(notify({{"title", "t"}, {"body", "b"}, {"silent", false}, {"path", path}}),
              (CommandAnswer{true, "null"}))
        << path;
  }
  const nlohmann::json actions[] = {
      nullptr, nlohmann::json::array(), {{"a", "A", "/a"}, {"bad id", "B", "/b"}}};
  for (const auto& list : actions) {
    EXPECT_EQ(notify({{"title", "t"}, {"body", "b"}, {"silent", false}, {"actions", list}}),
              (CommandAnswer{true, "null"}))
        << list;
  }
  EXPECT_EQ(notify({{"title", "t"}, {"body", "b"}, {"silent", false}}),
            (CommandAnswer{true, "null"}));
  // Each call posted exactly one banner: 7 paths + 3 action lists + 1 call with neither = 11.
  EXPECT_EQ(banners().size(), std::size(paths) + std::size(actions) + 1);
}

// ---- the sound that follows a banner

TEST_F(Notify, SilentChoosesTheSofterSound) {
  // A call with `silent` false is followed by the Alert clip.
  EXPECT_EQ(notify({{"title", "a"}, {"body", ""}, {"silent", false}}),
            (CommandAnswer{true, "null"}));
  // A call with `silent` true still gets a sound, the SoftAlert clip.
  EXPECT_EQ(notify({{"title", "b"}, {"body", ""}, {"silent", true}}),
            (CommandAnswer{true, "null"}));
  // One sound per banner, in call order.
  EXPECT_THAT(sounds(), ElementsAre(Sound::Alert, Sound::SoftAlert));
  // The expected banners hold "Pelmor" followed by the given title and body.
  EXPECT_THAT(banners(),
              ElementsAre(PostedBanner{"Pelmor", "a", ""}, PostedBanner{"Pelmor", "b", ""}));
}

TEST_F(Notify, AFailingServiceWritesOneLineAndPlaysNothing) {
  // From here the driver fails every banner post with this text.
  driver->refuse_banners("The name org.freedesktop.Notifications was not provided");
  // The capture covers only the one call, so `written` holds exactly what that call wrote.
  testing::internal::CaptureStderr();
  const auto answer = notify({{"title", "t"}, {"body", "b"}, {"silent", false}});
  const std::string written = testing::internal::GetCapturedStderr();
  // The service's error text comes back unchanged as the command's failure answer.
  EXPECT_EQ(answer,
            (CommandAnswer{false, "The name org.freedesktop.Notifications was not provided"}));
  // The same text appears on standard error as one line, with the "pelmor: notification failed: "
  // prefix.
  EXPECT_EQ(written,
            "pelmor: notification failed: The name org.freedesktop.Notifications was not "
            "provided\n");
  // A banner that was not posted is followed by no sound.
  EXPECT_THAT(sounds(), IsEmpty());

  // Nothing is kept from the failure: the next banner goes through with its sound.
  driver->refuse_banners(std::nullopt);
  // With refusal switched off by `refuse_banners(std::nullopt)`, the next call succeeds.
  EXPECT_EQ(notify({{"title", "t"}, {"body", "b"}, {"silent", true}}),
            (CommandAnswer{true, "null"}));
  // `sounds()` lists every start since the fixture began, so a lone SoftAlert shows that the
  // failed call started nothing.
  EXPECT_THAT(sounds(), ElementsAre(Sound::SoftAlert));
}

// ---- paths and actions

TEST(IsAppPath, OneLeadingSlashAndAtMost200Bytes) {
  // The limit counts bytes, not characters. "/" plus 99 é plus "a" is 1 + 198 + 1 = 200 bytes and
  // fits, while "/" plus 100 é is 201 bytes and does not. The path must begin with exactly one
  // slash.
  const std::pair<std::string, bool> cases[] = {
      {"/", true},
      {"", false},
      {"//x", false},
      {"x", false},
      {"x/", false},
      {"/inbox?q=1#top", true},
      {"/" + std::string(199, 'a'), true},
      {"/" + std::string(200, 'a'), false},
      {"/" + repeat("\u00e9", 99) + "a", true},  // 200 bytes, 100 characters
      {"/" + repeat("\u00e9", 100), false},      // 201 bytes
  };
  for (const auto& [path, fit] : cases) EXPECT_EQ(pelmor::is_app_path(path), fit) << path;
}

// The actions a banner keeps from the page's list, as read from its JSON.
std::vector<Action> kept_actions(const nlohmann::json& list) {
  std::vector<Action> read;
  // Reads the list through the command's own argument reader, so array-form and object-form
  // actions arrive as `Action` values just as they would in a call.
  auto failure = pelmor::read_arg_value(list, read, pelmor::ArgType<std::vector<Action>>{});
  // gtest evaluates the streamed message only when the expectation fails, so `*failure` is read
  // only when `failure` holds a value.
  EXPECT_FALSE(failure) << *failure;
  // `banner_actions` chooses which read actions a banner keeps; the cases below show its rules.
  return pelmor::banner_actions(read);
}

struct ActionCase {
  const char* name;
  friend void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }
  nlohmann::json list;
  std::vector<Action> kept;
};

class BannerActions : public testing::TestWithParam<ActionCase> {};

TEST_P(BannerActions, KeepTheFirstTwoFitOnes) {
  // Compares the kept actions, in order, with the expected list.
  EXPECT_EQ(kept_actions(GetParam().list), GetParam().kept);
}

// "aZ9-_" is 5 characters, so 8 copies give a 40-character id made of upper and lower case
// letters, a digit, a hyphen and an underscore.
const std::string ID_40 = repeat("aZ9-_", 8);

// Array and object forms read alike, and an extra object key is ignored. At most two actions are
// kept, and dropped actions do not count toward the two: an invalid first id still leaves "b" and
// "c". Ids must be 1–40 ASCII characters without spaces or dots. A title that is empty or holds
// only whitespace (U+3000 included) drops the action. A longer title is cut to 40 characters, for
// example 50 é (100 bytes) become 40 é (80 bytes). Spaces in a title are kept. Paths must pass
// `is_app_path`.
INSTANTIATE_TEST_SUITE_P(
    Cases, BannerActions,
    testing::Values(ActionCase{"Empty", nlohmann::json::array(), {}},
                    ActionCase{"ArrayFormReadsLikeObject",
                               {{"reply", "Reply", "/m/1"},
                                {{"id", "open"}, {"title", "Open"}, {"path", "/m/1"}, {"x", 1}}},
                               {{"reply", "Reply", "/m/1"}, {"open", "Open", "/m/1"}}},
                    ActionCase{"ThreeValidGiveTwo",
                               {{"a", "A", "/a"}, {"b", "B", "/b"}, {"c", "C", "/c"}},
                               {{"a", "A", "/a"}, {"b", "B", "/b"}}},
                    ActionCase{"InvalidFirstThenTwoValid",
                               {{"a.b", "A", "/a"}, {"b", "B", "/b"}, {"c", "C", "/c"}},
                               {{"b", "B", "/b"}, {"c", "C", "/c"}}},
                    ActionCase{"Id40Kept", {{ID_40, "A", "/a"}}, {{ID_40, "A", "/a"}}},
                    ActionCase{"Id41Dropped", {{ID_40 + "x", "A", "/a"}}, {}},
                    ActionCase{"IdEmptyDropped", {{"", "A", "/a"}}, {}},
                    ActionCase{"IdWithSpaceDropped", {{"a b", "A", "/a"}}, {}},
                    ActionCase{"IdNonAsciiDropped", {{"r\u00e9ply", "A", "/a"}}, {}},
                    ActionCase{"BlankTitleDropped", {{"a", " \t \u3000", "/a"}}, {}},
                    ActionCase{"EmptyTitleDropped", {{"a", "", "/a"}}, {}},
                    ActionCase{"TitleCutTo40",
                               {{"a", repeat("\u00e9", 50), "/a"}},
                               {{"a", repeat("\u00e9", 40), "/a"}}},
                    ActionCase{
                        "TitleSpacesKept", {{"a", "  Reply  ", "/a"}}, {{"a", "  Reply  ", "/a"}}},
                    ActionCase{"UnfitPathDropped",
                               {{"a", "A", "//x"},
                                {"b", "B", ""},
                                {"c", "C", "c"},
                                {"d", "D", "/" + repeat("d", 200)}},
                               {}}));

}  // namespace

#include "shell_app.hpp"

namespace {

// The notification service's page script comes before the main window's own, so that the
// bridge's `Notification` is the one the web app sees.
class NotificationScriptOrder : public pelmor::test::ShellApp {};

TEST_F(NotificationScriptOrder, ServiceScriptRunsBeforeTheBridge) {
  ASSERT_TRUE(start());
  const auto& scripts = main_window().page_scripts;
  // Returns the index of the first script whose source contains the marker, or `scripts.size()`
  // when none does; the two ASSERTs below rule that value out before the order is compared.
  auto index_of = [&](std::string_view marker) {
    for (std::size_t i = 0; i < scripts.size(); ++i)
      if (scripts[i].source.find(marker) != std::string::npos) return i;
    return scripts.size();
  };
  const std::size_t service = index_of("plugin:notification|");
  const std::size_t bridge = index_of("__PELMOR_NATIVE__");
  ASSERT_LT(service, scripts.size());
  ASSERT_LT(bridge, scripts.size());
  EXPECT_LT(service, bridge);
  // The service's script is injected into every frame, the bridge's only into the main frame.
  EXPECT_FALSE(scripts[service].main_frame_only);
  EXPECT_TRUE(scripts[bridge].main_frame_only);
}

}  // namespace
