/*
 * Tests the shell's question dialogs. It first covers the pure helpers that count wrapped lines,
 * size the window, split a message into headline and detail, place the window and write its
 * start-up script, then the window's life on the headless backend. ask_question opens a hidden
 * window owned by main and labelled from next_dialog_number; an init script hands its local page
 * the content. The window shows once that page loads and ends on a choice navigation, a close, a
 * destroy, a second page loss, or a newer dialog. Each ending calls the callback once, on a
 * worker, with true only for primary.
 */
#include "dialog/dialog.hpp"

#include <gmock/gmock.h>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "canvas.hpp"
#include "shell_app.hpp"

namespace pelmor::test {
namespace {

using ::testing::ElementsAre;

// The dialog's own page: loading it shows the window, and the same URL with ?choice=primary or
// ?choice=secondary ends the dialog.
const std::string PAGE = "app://localhost/dialog.html";

TEST(DialogText, CountTextLines) {
  struct Case {
    std::string text;
    std::size_t per_line;
    std::size_t lines;
  };
  // Lines wrap every per_line characters, counting UTF-8 characters rather than bytes. At 34 a
  // line, 68 x's, a line feed, then 69 x's give 2 + 3 = 5 lines.
  const std::vector<Case> cases = {
      {"", 34, 0},
      {"a", 34, 1},
      {"\n", 34, 1},                           // one empty line
      {"a\n", 34, 1},                          // a final line feed starts no line
      {"a\n\n", 34, 2},                        // ... but an empty line before it counts
      {"a\r\nb", 34, 2},                       // CR LF ends a line
      {std::string(34, 'x') + "\r\n", 34, 1},  // the CR before LF is no character
      {std::string(34, 'x') + "\r", 34, 2},    // a lone CR at the end is one
      {std::string(34, 'x'), 34, 1},
      {std::string(35, 'x'), 34, 2},
      {std::string(40, 'x'), 40, 1},
      {std::string(41, 'x'), 40, 2},
      {std::string(68, 'x') + "\n" + std::string(69, 'x'), 34, 5},
      // Characters, not bytes: 34 two-byte, three-byte and four-byte characters fit one line.
      {[] {
         std::string text;
         for (int i = 0; i < 34; ++i) text += "é";
         return text;
       }(),
       34, 1},
      {[] {
         std::string text;
         for (int i = 0; i < 35; ++i) text += "€";
         return text;
       }(),
       34, 2},
      {[] {
         std::string text;
         for (int i = 0; i < 34; ++i) text += "\U0001F600";
         return text;
       }(),
       34, 1},
  };
  for (const auto& [text, per_line, lines] : cases)
    EXPECT_EQ(count_text_lines(text, per_line), lines) << '"' << text << "\" at " << per_line;
}

TEST(DialogText, HeightFor) {
  struct Case {
    const char* name;
    std::string headline;
    std::optional<std::string> detail;
    bool secondary;
    double height;
  };
  // The sums show how height is built. A one-line headline with no detail and one button gives 21
  // + 162 + 38 = 221, and the 46-character headline adds 21 more (242). A detail adds 8 plus 19
  // per line at 40 characters a line, and a second button raises the last term from 38 to 84. So
  // 33 + 92 characters give 21 + 162 + 3 × 19 + 8 + 84 = 332, while 800 detail characters would
  // pass 480 and are capped there.
  const std::vector<Case> cases = {
      {"46 characters, one button", std::string(46, 'x'), std::nullopt, false, 242},
      {"33 + 92 characters, two buttons", std::string(33, 'x'), std::string(92, 'y'), true, 332},
      {"no detail", "x", std::nullopt, false, 21 + 162 + 38},
      {"an empty detail adds its gap", "x", "", false, 21 + 162 + 8 + 38},
      {"blank lines in the detail count", "x", "a\n\nb", true, 21 + 162 + 19 * 3 + 8 + 84},
      {"the cap", "x", std::string(40 * 20, 'y'), true, 480},
      {"just under the cap", "x", std::string(40 * 10, 'y'), false, 21 + 162 + 190 + 8 + 38},
  };
  for (const auto& c : cases)
    EXPECT_EQ(height_for(c.headline, c.detail, c.secondary), c.height) << c.name;
}

TEST(DialogText, TheMessageSplitsAtItsFirstBlankLine) {
  struct Case {
    std::string message;
    std::string headline;
    std::optional<std::string> detail;
  };
  // Only the first pair of line feeds splits. Whatever follows, further blank lines included, is
  // the detail as given, and a message ending at the split gets an empty detail rather than none.
  const std::vector<Case> cases = {
      {"Just a headline", "Just a headline", std::nullopt},
      {"One\nline feed", "One\nline feed", std::nullopt},
      {"Headline\n\n", "Headline", ""},
      {"Headline\n\nDetail", "Headline", "Detail"},
      {"A\n\nB\n\nC\n\n\nD", "A", "B\n\nC\n\n\nD"},
      {"\n\nOnly detail", "", "Only detail"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto content = dialog_content({c.message, "OK", std::nullopt});
    EXPECT_EQ(content.headline, c.headline) << c.message;
    EXPECT_EQ(content.detail, c.detail) << c.message;
  }
}

TEST(DialogText, ScriptIsCompactJsonWithFourKeysInOrder) {
  struct Case {
    DialogContent content;
    std::string script;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, "Update ready", "OK", std::nullopt},
       R"(window.__PELMOR_DIALOG__ = {"detail":null,"headline":"Update ready","primary":"OK","secondary":null};)"},
      {{"", "He said \"hi\"", "Yes", "No"},
       R"(window.__PELMOR_DIALOG__ = {"detail":"","headline":"He said \"hi\"","primary":"Yes","secondary":"No"};)"},
      {{"C:\\path\\to", "a/b </script>", "\\", "\""},
       R"(window.__PELMOR_DIALOG__ = {"detail":"C:\\path\\to","headline":"a/b </script>","primary":"\\","secondary":"\""};)"},
      {{std::string("line\nnext\r\ttab\x01\x1f\b\f"), std::string("nul\0here", 8), "ok",
        std::nullopt},
       R"(window.__PELMOR_DIALOG__ = {"detail":"line\nnext\r\ttab\u0001\u001f\b\f","headline":"nul\u0000here","primary":"ok","secondary":null};)"},
      {{"Grüße \u2028 \U0001F600", "Übernehmen?", "Neu starten", "Später"},
       "window.__PELMOR_DIALOG__ = {\"detail\":\"Grüße \u2028 \U0001F600\",\"headline\":"
       "\"Übernehmen?\",\"primary\":\"Neu starten\",\"secondary\":\"Später\"};"},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_script(c.content), c.script);
}

// What the callbacks of the dialogs received, and on which thread.
struct Answers {
  std::mutex mutex;
  std::vector<bool> values;
  std::vector<std::thread::id> threads;

  // Copies the answers under the lock, since the callbacks write from worker threads.
  std::vector<bool> got() {
    std::lock_guard lock(mutex);
    return values;
  }
};

class Dialog : public ShellApp {
 protected:
  AnswerCallback recorder() {
    // Captures the shared pointer held at the moment the dialog opens, so a test that later swaps
    // answers keeps earlier dialogs writing to their old record.
    return [answers = answers](bool answer) {
      std::lock_guard lock(answers->mutex);
      answers->values.push_back(answer);
      answers->threads.push_back(std::this_thread::get_id());
    };
  }
  // Opens a dialog and answers the label of its window, empty when none opened.
  std::string open(std::string message = "Restart now?\n\nThe update is ready.",
                   std::optional<std::string> secondary = "Later") {
    // A dialog counts as opened only if the window list grew; its label is then that of the newest
    // window.
    const auto before = driver->opened_windows().size();
    ask_question(app(), std::move(message), "Restart", std::move(secondary), recorder());
    driver->run_until_idle();
    const auto windows = driver->opened_windows();
    return windows.size() > before ? windows.back()->spec.label : "";
  }
  framework::headless::WindowRecord& record(const std::string& label) {
    return *driver->window(label);
  }

  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(Dialog, OpensHiddenFramelessAndOwnedByMainThenShowsWhenItsPageHasLoaded) {
  ASSERT_TRUE(start());
  // Read before opening, since the dialog takes this number for its label.
  const auto number = next_dialog_number.load();
  const auto label = open();
  ASSERT_EQ(label, "dialog-" + std::to_string(number));
  const auto& spec = record(label).spec;
  EXPECT_EQ(spec.url.kind, framework::PageUrl::Kind::Local);
  EXPECT_EQ(spec.url.target, "dialog.html");
  EXPECT_EQ(spec.title, "Pelmor");
  ASSERT_TRUE(spec.inner_size);
  EXPECT_EQ(spec.inner_size->width, 320);
  EXPECT_EQ(spec.inner_size->height, height_for("Restart now?", "The update is ready.", true));
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.resizable);
  EXPECT_FALSE(spec.minimizable);
  EXPECT_FALSE(spec.maximizable);
  EXPECT_FALSE(spec.system_frame);
  EXPECT_TRUE(spec.hidden_from_taskbar);
  EXPECT_TRUE(spec.frameless_shadow);
  EXPECT_FALSE(spec.centered);
  EXPECT_EQ(spec.owner, "main");
  EXPECT_EQ(spec.init_script,
            dialog_script({"The update is ready.", "Restart now?", "Restart", "Later"}));
  // The last page script added, the dialog's content, runs in the main frame only.
  ASSERT_FALSE(record(label).page_scripts.empty());
  EXPECT_TRUE(record(label).page_scripts.back().main_frame_only);

  EXPECT_FALSE(record(label).visible);
  EXPECT_EQ(record(label).shown, 0);
  // Before it shows, the window takes the page's background, as the main window does.
  EXPECT_EQ(record(label).window_background, CANVAS_LIGHT);
  EXPECT_EQ(record(label).page_background, CANVAS_LIGHT);
  // Loading the dialog page is what shows and focuses the window; nothing is answered yet.
  ASSERT_TRUE(driver->load_url(label, PAGE));
  EXPECT_TRUE(record(label).visible);
  EXPECT_EQ(record(label).shown, 1);
  EXPECT_EQ(record(label).focused, 1);
  EXPECT_TRUE(answers->got().empty());
}

TEST_F(Dialog, StandsCentredOverTheMainWindowsOuterRectangleAtItsScale) {
  std::string long_detail;
  for (int i = 0; i < 30; ++i) long_detail += "line\n";
  struct Case {
    const char* name;
    double scale;
    framework::PhysicalPosition position;  // of the main window's outer rectangle
    framework::PhysicalSize size;
    std::string message;
    std::optional<std::string> secondary;
    double height;  // the dialog's, which its message and buttons give
    double x, y;    // where the dialog stands, in logical pixels
  };
  // Physical pixels are divided by the scale, and the 320-wide dialog is centred on the outer
  // rectangle. At scale 2 with odd pixels, the main window sits at 150.5, 50.5 with size 500.5 by
  // 400.5. So x = 150.5 + (500.5 − 320) / 2 = 240.75 and y = 50.5 + (400.5 − 332) / 2 = 84.75.
  // Nothing clamps the result: the last case lands at −160, −40.
  const std::vector<Case> cases = {
      {"one button", 1, {100, 40}, {1280, 840}, "Done", std::nullopt, 221, 580, 40 + 309.5},
      {"two-line headline",
       1,
       {100, 50},
       {1280, 840},
       std::string(46, 'x'),
       std::nullopt,
       242,
       100 + 480,
       50 + 299},
      {"twice the scale",
       2,
       {200, 100},
       {2560, 1680},
       std::string(46, 'x'),
       std::nullopt,
       242,
       100 + 480,
       50 + 299},
      {"odd pixels at twice the scale",
       2,
       {301, 101},
       {1001, 801},
       std::string(33, 'h') + "\n\n" + std::string(92, 'd'),
       "Later",
       332,
       240.75,
       84.75},
      {"odd pixels, one button",
       2,
       {300, 101},
       {2000, 1601},
       "Done",
       std::nullopt,
       221,
       490,
       340.25},
      {"taller than the main window, off the screen's left",
       1.5,
       {-300, 0},
       {600, 600},
       "Notes\n\n" + long_detail,
       "Later",
       480,
       -160,
       -40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pure calculation is checked first, then the same case through a real open, which reads
    // the main window's scale, position and size.
    const auto at = dialog_position(c.scale, c.position, c.size, c.height);
    EXPECT_DOUBLE_EQ(at.x, c.x);
    EXPECT_DOUBLE_EQ(at.y, c.y);

    // Each case starts a fresh app so the main window's geometry is set before the dialog opens.
    ASSERT_TRUE(start());
    auto& main = *driver->window("main");
    main.scale_factor = c.scale;
    main.outer_position = c.position;
    main.outer_size = c.size;
    const auto label = open(c.message, c.secondary);
    ASSERT_FALSE(label.empty());
    const auto& spec = record(label).spec;
    ASSERT_TRUE(spec.inner_size);
    EXPECT_DOUBLE_EQ(spec.inner_size->height, c.height);
    ASSERT_TRUE(spec.position);
    EXPECT_DOUBLE_EQ(spec.position->x, c.x);
    EXPECT_DOUBLE_EQ(spec.position->y, c.y);
  }
}

TEST_F(Dialog, WithoutAMainWindowItIsCentredOnTheScreenWithoutOwner) {
  // This start creates no main window, so nothing can own the dialog or frame its position.
  ASSERT_TRUE(start({"pelmor"}, false));
  const auto label = open();
  ASSERT_FALSE(label.empty());
  const auto& spec = record(label).spec;
  EXPECT_TRUE(spec.centered);
  EXPECT_FALSE(spec.owner);
  EXPECT_FALSE(spec.position);
}

TEST_F(Dialog, AnswersOnceOnAWorkerWithTheWayItEnded) {
  struct Case {
    const char* name;
    std::function<void(framework::headless::Driver&, const std::string& label)> end;
    bool answer;
  };
  const std::vector<Case> cases = {
      {"primary",
       [](auto& driver, const auto& label) {
         // The choice navigation itself is refused, so load_url returns false, yet it still ends
         // the dialog.
         EXPECT_FALSE(driver.load_url(label, PAGE + "?choice=primary"));
       },
       true},
      {"secondary",
       [](auto& driver, const auto& label) {
         EXPECT_FALSE(driver.load_url(label, PAGE + "?choice=secondary"));
       },
       false},
      {"close request", [](auto& driver, const auto& label) { driver.request_close(label); },
       false},
      {"destroyed by its owner's code",
       [](auto& driver, const auto& label) {
         ASSERT_TRUE(framework::destroy_window(*framework::find_window(driver.app(), label)));
         driver.run_until_idle();
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start());
    // A fresh record per case, picked up by recorder when open runs.
    answers = std::make_shared<Answers>();
    const auto label = open();
    ASSERT_TRUE(driver->load_url(label, PAGE));
    c.end(*driver, label);
    driver->run_until_idle();
    EXPECT_FALSE(framework::find_window(app(), label));
    EXPECT_THAT(answers->got(), ElementsAre(c.answer));
    ASSERT_EQ(answers->threads.size(), 1u);
    // The answer never comes on the test thread, even when the ending is triggered from it.
    EXPECT_NE(answers->threads[0], std::this_thread::get_id());
  }
}

TEST_F(Dialog, ANewerDialogReplacesTheOpenOneWhichAnswersFalse) {
  ASSERT_TRUE(start());
  const auto first = open();
  ASSERT_TRUE(driver->load_url(first, PAGE));
  auto second_answers = std::make_shared<Answers>();
  const auto first_answers = answers;
  answers = second_answers;
  // The second open destroys the first dialog, which answers false, and takes the next number; its
  // own answer waits for its page.
  const auto second = open("Another");
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  // substr(7) drops the dialog- prefix to recover the first dialog's number.
  EXPECT_EQ(second, "dialog-" + std::to_string(std::stoul(first.substr(7)) + 1));
  EXPECT_FALSE(framework::find_window(app(), first));
  EXPECT_THAT(driver->destroyed_windows(), ElementsAre(first));
  EXPECT_THAT(first_answers->got(), ElementsAre(false));
  EXPECT_TRUE(second_answers->got().empty());

  ASSERT_TRUE(driver->load_url(second, PAGE));
  EXPECT_FALSE(driver->load_url(second, PAGE + "?choice=primary"));
  EXPECT_THAT(second_answers->got(), ElementsAre(true));
  EXPECT_THAT(first_answers->got(), ElementsAre(false));
}

TEST_F(Dialog, ALostPageComesBackOnceAndALaterLossClosesItAnsweringFalse) {
  ASSERT_TRUE(start());
  const auto label = open();
  ASSERT_TRUE(driver->load_url(label, PAGE));
  // Recorded so the reload can be shown to add no second copy of the content script.
  const auto scripts = record(label).page_scripts.size();

  testing::internal::CaptureStderr();
  driver->lose_page_process(label, framework::PageProcessLoss::Ended);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelmor: the window \"" + label + "\" lost its page: the web process was ended\n");
  // The same page with the same message and buttons, shown and focused when it has loaded.
  EXPECT_EQ(record(label).reloads, 1);
  EXPECT_EQ(record(label).page_scripts.size(), scripts);
  // Focused once when first shown and again after the reloaded page loads.
  EXPECT_EQ(record(label).focused, 2);
  EXPECT_TRUE(answers->got().empty());

  // A second loss is not reloaded: the window closes and the dialog answers false.
  testing::internal::CaptureStderr();
  driver->lose_page_process(label, framework::PageProcessLoss::Crashed);
  (void)testing::internal::GetCapturedStderr();
  driver->run_until_idle();
  EXPECT_EQ(record(label).reloads, 1);
  EXPECT_FALSE(framework::find_window(app(), label));
  EXPECT_THAT(answers->got(), ElementsAre(false));
}

TEST_F(Dialog, AFailedBuildIsReportedAnswersFalseAndSpendsItsNumber) {
  struct Case {
    const char* name;
    std::function<void(framework::headless::Driver&)> break_it;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the window layer refuses",
       [](auto& driver) { driver.refuse_next_window("no more windows"); }, "no more windows"},
      {"the main window's queries fail",
       [](auto& driver) { driver.window("main")->query_failure = "the main window is gone"; },
       "the main window is gone"},
      {"the scale factor is no number",
       [](auto& driver) {
         driver.window("main")->scale_factor = std::numeric_limits<double>::quiet_NaN();
       },
       "scale factor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start());
    answers = std::make_shared<Answers>();
    // Read before the failure so the next label can be checked against number + 1.
    const auto number = next_dialog_number.load();
    c.break_it(*driver);
    testing::internal::CaptureStderr();
    const auto label = open();
    // The failure is one line on standard error, a fixed prefix then the cause. No window opens,
    // and the callback still runs once, with false, on a worker.
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(label, "");
    EXPECT_THAT(written, ::testing::StartsWith("pelmor: could not open a dialog: "));
    EXPECT_THAT(written, ::testing::HasSubstr(c.error));
    EXPECT_THAT(written, ::testing::EndsWith("\n"));
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
    EXPECT_THAT(answers->got(), ElementsAre(false));
    ASSERT_EQ(answers->threads.size(), 1u);
    EXPECT_NE(answers->threads[0], std::this_thread::get_id());

    // Undo the breaks set on the main window so the following open can succeed.
    driver->window("main")->query_failure.reset();
    driver->window("main")->scale_factor = 1;
    // The refused window had its number; the next one takes the following.
    const auto next = open();
    EXPECT_EQ(next, "dialog-" + std::to_string(number + 1));
  }
}

TEST_F(Dialog, ThePageMayGoOnlyToLocalPagesAndAboutPages) {
  ASSERT_TRUE(start());
  const auto label = open();
  ASSERT_TRUE(driver->load_url(label, PAGE));
  struct Case {
    std::string url;
    bool allowed;
  };
  // Local pages and about: pages may load. ?choice=other and ?choice=primary&x=1 load as ordinary
  // pages and end nothing. Web, data and file URLs, the app's own origin included, are refused.
  const std::vector<Case> cases = {
      {PAGE + "?choice=other", true},       {PAGE + "?choice=primary&x=1", true},
      {"app://localhost/index.html", true}, {"about:blank", true},
      {"https://example.com/", false},      {std::string(app_origin()) + "/", false},
      {"data:text/html,x", false},          {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(driver->load_url(label, c.url), c.allowed) << c.url;
  EXPECT_TRUE(framework::find_window(app(), label));
  EXPECT_TRUE(answers->got().empty());
}

TEST_F(Dialog, AChoiceForAWindowThatCannotBeFoundIsKeptUntilTheWindowGoes) {
  ASSERT_TRUE(start());
  auto choice = std::make_shared<std::atomic<bool>>(false);
  const auto url = support::parse_url(PAGE + "?choice=primary");
  ASSERT_TRUE(url);
  // With no window under that label, the navigation is still refused and the choice is stored in
  // the shared flag, but nothing is destroyed.
  EXPECT_FALSE(on_dialog_navigation(app(), "dialog-none", choice, *url));
  driver->run_until_idle();
  EXPECT_TRUE(choice->load());
  EXPECT_TRUE(driver->destroyed_windows().empty());
}

TEST_F(Dialog, InformHasOneOkButtonAndCanBeCalledFromAnyThread) {
  ASSERT_TRUE(start());
  const auto before = driver->opened_windows().size();
  // Called from a thread other than the test's; the window appears once the loop runs.
  std::thread caller([&] { inform(app(), "Pelmor is up to date."); });
  caller.join();
  driver->run_until_idle();
  const auto windows = driver->opened_windows();
  ASSERT_EQ(windows.size(), before + 1);
  const auto& spec = windows.back()->spec;
  EXPECT_EQ(
      spec.init_script,
      R"(window.__PELMOR_DIALOG__ = {"detail":null,"headline":"Pelmor is up to date.","primary":"OK","secondary":null};)");
  // One headline line, no detail, one button: 21 + 162 + 38.
  EXPECT_EQ(spec.inner_size->height, 21 + 162 + 38);
  // Its answer goes nowhere, but the window still closes.
  ASSERT_TRUE(driver->load_url(spec.label, PAGE));
  // The OK choice has no callback to reach, but it still closes the window.
  EXPECT_FALSE(driver->load_url(spec.label, PAGE + "?choice=primary"));
  EXPECT_FALSE(framework::find_window(app(), spec.label));
}

}  // namespace
}  // namespace pelmor::test
