// Update checks, the install question and the install, on virtual time against an update server
// on loopback that serves installers signed with the test-only key.

#include <gmock/gmock.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <loopback_server.hpp>
#include <recording_program.hpp>
#include <support/base64.hpp>
#include <test_signing.hpp>

#include "lib/app_menu.hpp"
#include "lib/lib.hpp"
#include "update_test_app.hpp"
#include "updater/update_checks.hpp"
#include "updater/update_install.hpp"

namespace pelmor::test {
namespace {

using namespace std::chrono_literals;

// Every package() result begins with these bytes, followed by pseudo-random filler.
const std::string COMPOUND_FILE = "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1";
const std::string MANIFEST = "/desktop/latest.json";
const std::string INSTALLER = "/pelmor-0.4.0.msi";
// answer_dialog loads this page twice: once plainly, then with the choice in the query.
const std::string DIALOG_PAGE_URL = "app://localhost/dialog.html";
const std::string CHECK = "Check for Updates\u2026";
const std::string READY = "Restart to Update to 0.4.0\u2026";
// The JSON the page gets in an "update" event, and what update_status_json prints, once an
// installer is ready.
const std::string READY_STATUS = R"({"state":"ready","version":"0.4.0"})";
// The text of the install question, which is shown with the buttons "Restart Now" and "Later".
const std::string QUESTION =
    "Pelmor 0.4.0 is ready to install.\n\nPelmor restarts to finish the update. If you are "
    "writing a message, finish or save it first.";
// The error text follows the blank line at the end of this prefix.
const std::string INSTALL_FAILED =
    "Pelmor could not install the update. It stays at the current version.\n\n";

// Answers each path as the test set it and counts the requests; a held path answers only once
// released.
class UpdateServer {
 public:
  // One handler takes every path. It runs on the server's threads, so all shared fields are read
  // and written under mutex_.
  UpdateServer() {
    loopback_.server.Get(".*",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           std::unique_lock lock(mutex_);
                           // The request is counted before any hold. A test can poll requests()
                           // and see a held request as soon as it arrives, while its answer is
                           // still blocked.
                           ++requests_[request.path];
                           // The wait releases the lock while it blocks. release() and the
                           // destructor both notify, and a woken handler returns to waiting if its
                           // path is still held.
                           changed_.wait(lock, [&] { return !held_.contains(request.path); });
                           // The answer is looked up only after the hold ends, so answer() calls
                           // made during a hold still apply to the held request.
                           auto found = answers_.find(request.path);
                           // A path with no answer gets 404 and no body.
                           response.status = found == answers_.end() ? 404 : found->second.first;
                           // An empty body sets no content, as with the 204 answer for "no
                           // update".
                           if (found != answers_.end() && !found->second.second.empty())
                             response.set_content(found->second.second, "application/octet-stream");
                         });
  }
  // Clearing every hold lets a handler blocked in its wait return. loopback_ is destroyed right
  // after this body, first among the members.
  ~UpdateServer() {
    {
      std::lock_guard lock(mutex_);
      held_.clear();
    }
    changed_.notify_all();
  }

  std::string url(std::string_view path) const { return loopback_.url(path); }
  // Replaces any earlier answer for the path and applies to every request answered from now on.
  void answer(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[path] = {status, std::move(body)};
  }
  // Requests for this path wait until release() is called for it or the server is destroyed.
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
  }
  void release(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(path);
    }
    changed_.notify_all();
  }
  // Uses operator[], so a path that was never requested reads 0.
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Path to (status, body).
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::map<std::string, int> requests_;
  std::set<std::string> held_;
  // Last, so that it stops serving before what its handler uses goes away.
  test_loopback::LoopbackServer loopback_;
};

// The release JSON the updater reads: a version and one "windows-x86_64-msi" entry with the
// installer URL and its base64 signature.
std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature) {
  return nlohmann::json{
      {"version", version},
      {"platforms", {{"windows-x86_64-msi", {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

class UpdateChecks : public UpdaterApp {
 protected:
  // Each test runs in its own runtime folder, and temporary files go to its "tmp" subfolder. The
  // last test checks that this subfolder stays empty.
  void SetUp() override {
    UpdaterApp::SetUp();
    folder = runtime_folder;
    std::filesystem::create_directory(folder / "tmp");
    setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    // No installer can start unless a test puts one there.
    setenv("SYSTEMROOT", (folder / "NoWindows").c_str(), 1);
    // Keeps proxy settings from the environment out of the requests to the loopback server.
    for (const char* name : {"http_proxy", "all_proxy", "no_proxy"}) unsetenv(name);
    endpoint = server.url(MANIFEST);
    // The lambda reads `endpoint` each time settings are built. A case that changes `endpoint`
    // before open_shell() therefore changes the URL the checker uses.
    adjust_settings = [this](ShellSettings& settings) {
      auto plugins = nlohmann::json::parse(settings.plugins_json);
      plugins["updater"]["endpoints"] = {endpoint};
      // The updater's public key is the base64 of the test key file, so only sign() output
      // verifies.
      plugins["updater"]["pubkey"] = support::base64_encode(test_signing::test_public_key_file());
      settings.plugins_json = plugins.dump();
    };
  }
  void TearDown() override {
    UpdaterApp::TearDown();
    unsetenv("TMPDIR");
    unsetenv("SYSTEMROOT");
  }

  // The shell with its main window on the web app and its menu, without the background loop.
  void open_shell() {
    ASSERT_TRUE(start({"pelmor"}, false));
    ASSERT_TRUE(create_main_window(app()));
    ASSERT_TRUE(install_app_menu(app()));
    load_web_app();
  }
  // The background loop, reading the runtime's clock moved by `clock_offset`.
  void start_loop() {
    // The loop's clock is the runtime's virtual time plus clock_offset. clock_offset is atomic
    // because the test changes it between advances while the loop reads it.
    framework::spawn_task(app(), [this, app = app()] {
      background_check_loop(app, [this, app] {
        return framework::runtime(app).now() + std::chrono::milliseconds(clock_offset.load());
      });
    });
    // Runs pending work so the spawned task has started before the test moves time.
    driver->run_until_idle();
  }

  // The generator has a fixed seed, so every call returns the same 4008 bytes: 8 header bytes and
  // 4000 filler bytes. Signatures and the installer comparisons in later tests depend on this.
  std::vector<std::uint8_t> package() {
    std::vector<std::uint8_t> bytes(COMPOUND_FILE.begin(), COMPOUND_FILE.end());
    std::mt19937 random(7);
    for (int i = 0; i < 4000; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
    return bytes;
  }
  std::string sign(const std::vector<std::uint8_t>& bytes) {
    // The trusted comment names version 0.4.0. A signing failure is a non-fatal test failure here.
    auto file = test_signing::sign_bytes(bytes, folder, "timestamp:1\tversion:0.4.0");
    EXPECT_TRUE(file);
    return support::base64_encode(file.value_or(""));
  }
  // Announces release 0.4.0 and serves its signed installer, or `served` in its place.
  void publish(std::optional<std::vector<std::uint8_t>> served = std::nullopt) {
    // The signature always covers package(). Serving other bytes, as publish(altered) does, makes
    // the downloaded bytes fail verification.
    const auto bytes = package();
    server.answer(MANIFEST, 200, manifest("0.4.0", server.url(INSTALLER), sign(bytes)));
    const auto& body = served ? *served : bytes;
    server.answer(INSTALLER, 200, std::string(body.begin(), body.end()));
  }

  // One check on a worker, watching the order of what it shows: the state first, then the line
  // on standard error, then the dialog.
  void check(bool interactive, const StderrLog& log, const std::string& menu_after,
             bool writes_line) {
    // Only dialogs opened after this point count as this check's dialog.
    const auto before = dialogs().size();
    // The watch runs on the main thread between turns, so it sees the first turn in which a line
    // or a dialog exists. If the menu item is not yet `menu_after` at that moment, the state came
    // later than what was shown.
    off_main([&] { check_for_updates(app(), interactive); },
             [&] {
               const bool line = !log.text().empty();
               const bool dialog = dialogs().size() > before;
               if (line || dialog) {
                 EXPECT_EQ(item().text, menu_after) << "shown before the state";
               }
               // Outcomes without a line, such as up to date or ready, only check that the state
               // came before the dialog.
               if (dialog && writes_line) {
                 EXPECT_TRUE(line) << "the dialog came before the line";
               }
             });
  }
  void answer_dialog(const std::string& label, const std::string& choice) {
    // The first load must succeed. The second one carries the choice, and load_url is expected to
    // refuse it. run_until_idle then lets the effects of the answer finish.
    ASSERT_TRUE(driver->load_url(label, DIALOG_PAGE_URL));
    EXPECT_FALSE(driver->load_url(label, DIALOG_PAGE_URL + "?choice=" + choice));
    driver->run_until_idle();
  }

  std::filesystem::path folder;
  std::string endpoint;
  // Read by the loop's clock from its task, written by the test.
  std::atomic<long long> clock_offset = 0;  // milliseconds
  UpdateServer server;
};

TEST_F(UpdateChecks, EachOutcomeShowsTheStateThenTheLineThenTheDialog) {
  const std::string none = NO_UPDATE;
  const std::string downloading = R"({"state":"downloading","version":"0.4.0"})";
  const std::string fetch = "Could not fetch a valid release JSON from the remote";
  // A plain-http endpoint, which the checker refuses before it sends any request.
  const std::string plain = "http://updates.example.com/desktop/latest.json";
  const std::string not_https = "the update endpoint must be an https URL: \"" + plain + "\"";
  const std::string missing = "Download request failed with status: 404 Not Found";
  const std::string altered_text = "the signature does not match the data";
  // The expected text shows the server's line breaks and escape characters as escape sequences, so
  // the error stays on one line of standard error.
  const std::string multi_line =
      "invalid value for `version`: invalid version "
      "\"0.4.0\\n\\nSecond line from the server\\x1b[2J\\u0085\": patch number is not a number";
  auto altered = package();
  // Flips one bit in the pseudo-random part (index 1234 is past the 8 header bytes). The signature
  // made over package() then no longer matches.
  altered[1234] ^= 0x10;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> events;
    std::string menu;
    std::string line;                   // empty: none
    std::optional<std::string> dialog;  // only when interactive; QUESTION has two buttons
  };
  // `events` lists only the payloads this check sends, in order. Download cases pass through
  // "downloading" before their last state.
  const std::vector<Case> cases = {
      {"no content",
       [&] { server.answer(MANIFEST, 204, ""); },
       {none, none},
       CHECK,
       "",
       "Pelmor is up to date. You have version 0.3.10."},
      {"the same version",
       [&] { server.answer(MANIFEST, 200, manifest("0.3.10", server.url(INSTALLER), "s")); },
       {none, none},
       CHECK,
       "",
       "Pelmor is up to date. You have version 0.3.10."},
      {"the check failed",
       [&] { server.answer(MANIFEST, 404, "{}"); },
       {none, none},
       CHECK,
       "pelmor: update check failed: " + fetch + "\n",
       "Pelmor could not check for updates.\n\n" + fetch},
      {"the server's text holds line breaks and a terminal escape",
       [&] {
         // The version field carries a newline, a terminal escape and U+0085. Parsing fails on the
         // patch number, so the server's text reaches the user only inside the error.
         server.answer(MANIFEST, 200,
                       manifest("0.4.0\n\nSecond line from the server\x1b[2J\u0085",
                                server.url(INSTALLER), "s"));
       },
       {none, none},
       CHECK,
       "pelmor: update check failed: " + multi_line + "\n",
       "Pelmor could not check for updates.\n\n" + multi_line},
      {"the checker could not be built",
       [&] { endpoint = plain; },
       {none, none},
       CHECK,
       "pelmor: update check failed: " + not_https + "\n",
       "Pelmor could not check for updates.\n\n" + not_https},
      {"the download failed",
       [&] {
         publish();
         // Overrides the installer that publish() set, so the manifest is valid but the download
         // gets 404.
         server.answer(INSTALLER, 404, "");
       },
       {none, downloading, none},
       CHECK,
       "pelmor: update download failed: " + missing + "\n",
       "Pelmor found version 0.4.0 but could not download it.\n\n" + missing},
      {"the installer was altered",
       [&] { publish(altered); },
       {none, downloading, none},
       CHECK,
       "pelmor: update download failed: " + altered_text + "\n",
       "Pelmor found version 0.4.0 but could not download it.\n\n" + altered_text},
      {"downloaded and verified",
       [&] { publish(); },
       {none, downloading, READY_STATUS},
       READY,
       "",
       QUESTION},
  };
  for (const auto& c : cases) {
    for (const bool interactive : {true, false}) {
      SCOPED_TRACE(c.name + (interactive ? ", from the menu" : ", in the background"));
      // Restores the endpoint that the "could not be built" case changes. arrange() runs before
      // open_shell(), so the settings pick up whatever the case sets.
      endpoint = server.url(MANIFEST);
      c.arrange();
      ASSERT_NO_FATAL_FAILURE(open_shell());
      // Events from starting the shell are left out of the comparison.
      const auto sent = events().size();
      StderrLog log;
      check(interactive, log, c.menu, !c.line.empty());
      const auto seen = events();
      EXPECT_EQ(std::vector(seen.begin() + static_cast<std::ptrdiff_t>(sent), seen.end()),
                c.events);
      EXPECT_EQ(item().text, c.menu);
      EXPECT_EQ(log.text(), c.line);
      const auto shown = dialogs();
      // A background check never opens a dialog, whatever its outcome.
      if (!interactive) {
        EXPECT_TRUE(shown.empty());
      } else if (c.dialog == QUESTION) {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shows(shown[0], QUESTION, "Restart Now", "Later"));
      } else {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shows(shown[0], *c.dialog));
      }
    }
  }
}

// A check that ends by an exception, while it looks or downloads, leaves the state Idle: the
// menu item checks again and the next check asks the server. One that got as far as Ready keeps
// its update.
TEST_F(UpdateChecks, ACheckEndedByAnExceptionLeavesTheNextOneFree) {
  server.answer(MANIFEST, 204, "");
  struct Case {
    std::string name;
    std::function<void(BegunCheck&)> before_throwing;
    std::string menu;
    std::string event;  // the last one the page got
    bool next_asks_server;
    std::string next_dialog;  // QUESTION has two buttons
  };
  const std::vector<Case> cases = {
      {"while looking", [](BegunCheck&) {}, CHECK, NO_UPDATE, true,
       "Pelmor is up to date. You have version 0.3.10."},
      {"while downloading", [&](BegunCheck&) { updates().set_downloading("0.4.0"); }, CHECK,
       NO_UPDATE, true, "Pelmor is up to date. You have version 0.3.10."},
      {"once ready",
       [&](BegunCheck& check) { check.set_ready(record_of("0.4.0"), buffer_of(package())); }, READY,
       READY_STATUS, false, QUESTION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(open_shell());
    off_main([&] {
      try {
        // An ASSERT failure here returns from the lambda only. The throw unwinds through `check`,
        // whose destructor has to leave the state as the case expects.
        ASSERT_EQ(updates().try_begin_check(), CheckStart::Started);
        BegunCheck check(updates());
        // Moves the state to downloading or ready before the exception, or leaves it where
        // try_begin_check put it.
        c.before_throwing(check);
        throw std::runtime_error("the check failed");
      } catch (const std::runtime_error&) {
      }
    });
    EXPECT_EQ(item().text, c.menu);
    EXPECT_TRUE(item().enabled);
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back(), c.event);

    const int asked = server.requests(MANIFEST);
    const auto shown = dialogs().size();
    off_main([&] { check_for_updates(app(), true); });
    // A ready update is offered again from memory, without a new manifest request.
    EXPECT_EQ(server.requests(MANIFEST), asked + (c.next_asks_server ? 1 : 0));
    ASSERT_EQ(dialogs().size(), shown + 1);
    if (c.next_dialog == QUESTION)
      EXPECT_TRUE(shows(dialogs().back(), QUESTION, "Restart Now", "Later"));
    else
      EXPECT_TRUE(shows(dialogs().back(), c.next_dialog));
  }
}

TEST_F(UpdateChecks, StartUpLooksThirtySecondsInAndTheMenuItemChecks) {
  server.answer(MANIFEST, 204, "");
  ASSERT_TRUE(start());
  load_web_app();
  // At 29 s there is still no request; the start-up check fires at exactly 30 s.
  driver->advance(29s);
  EXPECT_EQ(server.requests(MANIFEST), 0);
  driver->advance(1s);
  EXPECT_EQ(server.requests(MANIFEST), 1);
  EXPECT_TRUE(dialogs().empty());

  // Choosing the item runs an interactive check, which asks the server again and always shows a
  // dialog.
  driver->select_menu(CHECK_FOR_UPDATES_ID);
  driver->run_until_idle();
  EXPECT_EQ(server.requests(MANIFEST), 2);
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_TRUE(shows(dialogs()[0], "Pelmor is up to date. You have version 0.3.10."));
}

TEST_F(UpdateChecks, TheLoopChecksWhenAnHourHasPassedByTheWallClockWhicheverWayItMoved) {
  server.answer(MANIFEST, 204, "");
  ASSERT_NO_FATAL_FAILURE(open_shell());
  start_loop();
  constexpr long long SECOND = 1000, DAY = 86400 * SECOND, HOUR = 3600 * SECOND;
  struct Step {
    std::string name;
    long long offset;  // of the wall clock from virtual time, from this step on
    std::chrono::milliseconds advance;
    int checks;  // so far
  };
  // The first check starts at 30 s; after it the loop wakes every 300 s.
  const std::vector<Step> steps = {
      {"29 s in", 0, 29s, 0},
      {"30 s in", 0, 1s, 1},
      {"3599.9 s after it by the clock", HOUR - 100 - 300 * SECOND, 300s, 1},
      {"3600 s after it by the clock", HOUR - 600 * SECOND, 300s, 2},
      {"the clock set back a day", HOUR - 600 * SECOND - DAY, 300s, 3},
      {"the clock set forward two hours", HOUR - 600 * SECOND - DAY + 2 * HOUR, 300s, 4},
      {"five minutes later", HOUR - 600 * SECOND - DAY + 2 * HOUR, 300s, 4},
  };
  // The first check runs at virtual 30 s with wall 30 s. At virtual 330 s the wall reads 330 +
  // 3600 − 0.1 − 300 = 3629.9 s, which is 3599.9 s after the check, so no check. At 630 s the wall
  // reads 3630 s, exactly an hour later, so a check. At 930 s the wall reads −82470 s, earlier
  // than that check, so another check. At 1230 s it reads −74970 s, 7500 s later, so a check. At
  // 1530 s only 300 s have passed, so none.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    clock_offset = step.offset;
    driver->advance(step.advance);
    EXPECT_EQ(server.requests(MANIFEST), step.checks);
  }
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(UpdateChecks, WhileAnInstallerWaitsTheLoopSendsReadyHourlyAndNeverAsks) {
  publish();
  ASSERT_NO_FATAL_FAILURE(open_shell());
  start_loop();
  // The first check runs at 30 s; it downloads and verifies the installer, reaching ready.
  driver->advance(30s);
  EXPECT_EQ(update_status_json(current_update_status(app())).dump(), READY_STATUS);
  EXPECT_EQ(item().text, READY);
  const auto ready_events = [&] {
    const auto seen = events();
    return std::ranges::count(seen, READY_STATUS);
  };
  EXPECT_EQ(ready_events(), 1);
  // Eleven wakes take virtual time 3300 s past the check. The twelfth wake, at 3600 s, sends
  // "ready" again.
  for (int wake = 1; wake <= 11; ++wake) driver->advance(300s);
  EXPECT_EQ(ready_events(), 1);
  driver->advance(300s);  // an hour after the check
  EXPECT_EQ(ready_events(), 2);
  EXPECT_EQ(item().text, READY);
  // An installer waits: nothing is fetched again, and nothing is asked.
  EXPECT_EQ(server.requests(MANIFEST), 1);
  EXPECT_EQ(server.requests(INSTALLER), 1);
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(UpdateChecks, AManualCheckWhileAnotherRunsSaysSoAndChangesNothing) {
  server.answer(MANIFEST, 204, "");
  // The background check blocks inside its manifest request until release().
  server.hold(MANIFEST);
  ASSERT_NO_FATAL_FAILURE(open_shell());
  std::atomic<bool> done = false;
  // A plain thread, so the test can go on serving the main thread and run a second check while
  // this one is blocked.
  std::thread background([&] {
    check_for_updates(app(), false);
    done = true;
  });
  serve_main_until([&] { return server.requests(MANIFEST) > 0; });
  ASSERT_EQ(server.requests(MANIFEST), 1);
  const auto sent = events().size();

  off_main([&] { check_for_updates(app(), true); });
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_TRUE(shows(dialogs()[0],
                    "Pelmor is already looking for an update. It will ask before it restarts."));
  EXPECT_EQ(item().text, "Checking for Updates\u2026");
  EXPECT_FALSE(item().enabled);
  // The busy check sends the unchanged state once more.
  EXPECT_EQ(events().size(), sent + 1);  // refreshed, unchanged

  server.release(MANIFEST);
  serve_main_until([&] { return done.load(); });
  background.join();
  driver->run_until_idle();
  EXPECT_EQ(item().text, CHECK);
  EXPECT_EQ(dialogs().size(), 1u);  // the background check says nothing
  // Only the first check reached the server.
  EXPECT_EQ(server.requests(MANIFEST), 1);
}

TEST_F(UpdateChecks, ADownloadThatOutlastsTheApplicationEndsQuietly) {
  publish();
  server.hold(INSTALLER);
  ASSERT_NO_FATAL_FAILURE(open_shell());
  // Keeps the Updates state so it can still be read after the application ends.
  auto updates = framework::find_app_state<Updates>(app());
  framework::AppRef app_ref = app();
  // The thread gets a copy of the AppRef, so it can still call into the updater after the driver
  // is reset.
  std::thread check([app_ref] { check_for_updates(app_ref, true); });
  serve_main_until([&] { return server.requests(INSTALLER) > 0; });
  ASSERT_EQ(server.requests(INSTALLER), 1);

  // The check is blocked in its installer download while the application ends.
  driver.reset();  // the application ends; its state and services go
  server.release(INSTALLER);
  check.join();
  // The check finished on what it held, and had nobody left to ask.
  EXPECT_EQ(updates->status().state, "ready");
}

TEST_F(UpdateChecks, LaterKeepsTheInstallerAndTheItemAsksAgainButNeverTwiceAtOnce) {
  publish();
  ASSERT_NO_FATAL_FAILURE(open_shell());
  off_main([&] { check_for_updates(app(), true); });
  ASSERT_EQ(dialogs().size(), 1u);
  // "secondary" is Later. The installer stays in memory and the state stays ready.
  ASSERT_NO_FATAL_FAILURE(answer_dialog(dialogs()[0], "secondary"));
  EXPECT_EQ(item().text, READY);
  EXPECT_EQ(current_update_status(app()), (UpdateStatus{"ready", "0.4.0"}));

  driver->select_menu(CHECK_FOR_UPDATES_ID);
  driver->run_until_idle();
  ASSERT_EQ(dialogs().size(), 2u);
  EXPECT_TRUE(shows(dialogs()[1], QUESTION, "Restart Now", "Later"));
  // The question is open: choosing the item again shows nothing new.
  driver->select_menu(CHECK_FOR_UPDATES_ID);
  driver->run_until_idle();
  EXPECT_EQ(dialogs().size(), 2u);
  EXPECT_EQ(server.requests(MANIFEST), 1);
  EXPECT_EQ(server.requests(INSTALLER), 1);
}

TEST_F(UpdateChecks, AQuestionThatCannotOpenAnswersLaterAtOnce) {
  publish();
  ASSERT_NO_FATAL_FAILURE(open_shell());
  StderrLog log;
  // The question's window fails to open, which counts as the answer Later.
  driver->refuse_next_window("no more windows");
  off_main([&] { check_for_updates(app(), true); });
  EXPECT_EQ(log.text(), "pelmor: could not open a dialog: no more windows\n");
  EXPECT_EQ(item().text, READY);

  // The answer false cleared the open question, so the item asks.
  driver->select_menu(CHECK_FOR_UPDATES_ID);
  driver->run_until_idle();
  ASSERT_FALSE(dialogs().empty());
  EXPECT_TRUE(shows(dialogs().back(), QUESTION, "Restart Now", "Later"));
}

TEST_F(UpdateChecks, RestartNowStartsTheInstallerWithItsParametersAndEndsWithZero) {
  const auto system_root = folder / "Windows";
  const auto record = folder / "msiexec-record";
  // A program that records its arguments stands where the installer launcher is looked up under
  // SYSTEMROOT.
  test_recorder::write_recording_program(system_root / "System32" / "msiexec.exe", record);
  setenv("SYSTEMROOT", system_root.c_str(), 1);
  publish();
  ASSERT_NO_FATAL_FAILURE(open_shell());
  off_main([&] { check_for_updates(app(), true); });
  ASSERT_EQ(dialogs().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(answer_dialog(dialogs()[0], "primary"));

  const auto args = test_recorder::recorded_args(record);
  ASSERT_TRUE(args);
  // args[2] is the path of the written .msi. Its name is not fixed, so its extension and content
  // are checked instead.
  ASSERT_EQ(args->size(), 7u);
  EXPECT_EQ(*args, (std::vector<std::string>{(system_root / "System32" / "msiexec.exe").string(),
                                             "/i", (*args)[2], "/passive", "/promptrestart",
                                             "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"\""}));
  EXPECT_EQ(std::filesystem::path((*args)[2]).extension(), ".msi");
  const auto bytes = package();
  EXPECT_EQ(test_signing::read_file((*args)[2]), std::string(bytes.begin(), bytes.end()));
  EXPECT_TRUE(driver->ended());
  EXPECT_EQ(driver->exit_code(), 0);
  // The installer restarts the app itself, so the shell ends with 0 and asks for no restart of its
  // own.
  EXPECT_FALSE(driver->restart_requested());
}

TEST_F(UpdateChecks, TheWebAppInstallsWhileTheQuestionIsOpenAndTheLateAnswerChangesNothing) {
  publish();
  ASSERT_NO_FATAL_FAILURE(open_shell());
  off_main([&] { check_for_updates(app(), true); });
  ASSERT_EQ(dialogs().size(), 1u);

  StderrLog log;
  // The page starts the install while the question dialog is still open. Under
  // SYSTEMROOT=NoWindows the installer cannot start.
  auto answer = driver->call_command({.name = "update_restart"});
  driver->run_until_idle();
  ASSERT_TRUE(answer.get());
  // The command answers null even though the install failed; the failure goes to standard error
  // and a dialog instead.
  EXPECT_EQ(*answer.get(), (framework::headless::CommandAnswer{true, "null"}));
  // No installer can start here: the failure is shown although the page asked for the install.
  const std::string error = "cannot start the installer " +
                            (folder / "NoWindows/System32/msiexec.exe").string() +
                            ": No such file or directory (os error 2)";
  EXPECT_EQ(log.text(), "pelmor: update install failed: " + error + "\n");
  ASSERT_EQ(dialogs().size(), 2u);
  EXPECT_TRUE(shows(dialogs()[1], INSTALL_FAILED + error));
  EXPECT_EQ(item().text, CHECK);
  EXPECT_EQ(events().back(), NO_UPDATE);
  EXPECT_FALSE(driver->ended());

  // The question's late answers find no installer: one refresh for "Restart Now", nothing else.
  const auto sent = events().size();
  // After the failed install the state is back to none, so neither answer finds an installer to
  // start.
  off_main([&] { on_update_prompt_answer(app(), true); });
  off_main([&] { on_update_prompt_answer(app(), false); });
  EXPECT_EQ(events().size(), sent + 1);
  EXPECT_EQ(dialogs().size(), 2u);
  EXPECT_EQ(log.text(), "pelmor: update install failed: " + error + "\n");

  // With nothing waiting the command still answers null and refreshes.
  auto again = driver->call_command({.name = "update_restart"});
  driver->run_until_idle();
  ASSERT_TRUE(again.get());
  EXPECT_EQ(*again.get(), (framework::headless::CommandAnswer{true, "null"}));
  EXPECT_EQ(events().size(), sent + 2);
}

TEST_F(UpdateChecks, TheInstallRefusesBytesAlteredAfterTheDownload) {
  const auto system_root = folder / "Windows";
  const auto record = folder / "msiexec-record";
  test_recorder::write_recording_program(system_root / "System32" / "msiexec.exe", record);
  setenv("SYSTEMROOT", system_root.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(open_shell());
  // The signature is made over package(), but the held bytes differ in one bit (index 99).
  // Verification at install time must catch this even though the download step was skipped.
  auto update = record_of("0.4.0");
  update.signature = sign(package());
  auto altered = package();
  altered[99] ^= 0x01;
  off_main([&] { updates().set_ready(update, buffer_of(altered)); });

  StderrLog log;
  auto answer = driver->call_command({.name = "update_restart"});
  driver->run_until_idle();
  ASSERT_TRUE(answer.get());
  const std::string error = "the signature does not match the data";
  EXPECT_EQ(log.text(), "pelmor: update install failed: " + error + "\n");
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_TRUE(shows(dialogs()[0], INSTALL_FAILED + error));
  // The refused update is dropped, and the state returns to its default.
  EXPECT_EQ(current_update_status(app()), UpdateStatus{});
  EXPECT_EQ(item().text, CHECK);
  // The failure was reported before any installer was written, so none can start later.
  EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));
  // The recording program writes the record only if it runs, so a missing file means it never
  // started.
  EXPECT_FALSE(std::filesystem::exists(record)) << "the installer was started";
  EXPECT_FALSE(driver->ended());
}

}  // namespace
}  // namespace pelmor::test
