// The shell program's updates end to end: the real program, built with its update endpoint on the
// test's loopback origin and the test-only key, checks from its menu, downloads, asks in its
// dialog window and hands over to a recording msiexec.exe under a test SYSTEMROOT.

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <recording_program.hpp>
#include <support/base64.hpp>
#include <test_signing.hpp>

#include "dialog/dialog.hpp"
#include "origin_server.hpp"
#include "program_display.hpp"

namespace {

using e2e::Display;
using e2e::Program;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// These are the leading bytes of every package(), and the random tail follows them.
const std::string COMPOUND_FILE = "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1";
// The path of the installer on the origin: the manifest's url is PELMOR_DEV_ORIGIN plus this path,
// and one route serves it.
const std::string INSTALLER = "/pelmor-0.4.0.msi";

// The web app reports each "update" event it receives; the same origin serves the manifest and
// the installer.
constexpr const char* PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title> </title>
</head><body><div id="root">Stub web app</div><script>
const report = (body) => fetch('/report', {method: 'POST', body: JSON.stringify(body)});
__PELMOR_NATIVE__.addListener('update', (status) => report({kind: 'update', status}));
report({kind: 'load'});
</script></body></html>)";

// Plays the update origin and the web app at once, with everything guarded by mutex_. The program
// loads PAGE from it and fetches the manifest and installer from it, and the page posts its
// reports back to it.
class UpdatingWebApp {
 public:
  UpdatingWebApp() {
    // Counts every manifest fetch so that a test can tell a later check went out again. With the
    // default 204 and an empty manifest, the answer carries no body.
    server_.routes().Get("/desktop/latest.json",
                         [this](const httplib::Request&, httplib::Response& response) {
                           std::lock_guard lock(mutex_);
                           ++manifest_requests_;
                           response.status = manifest_status_;
                           if (!manifest_.empty())
                             response.set_content(manifest_, "application/json");
                         });
    server_.routes().Get(INSTALLER, [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.set_content(installer_, "application/octet-stream");
    });
    // Every other GET path, the program's start page among them, gets PAGE.
    server_.routes().Get(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(PAGE, "text/html");
    });
    // The body is parsed without exceptions: a body that is not JSON gives a discarded value,
    // which is_object rejects, so a bad report is dropped instead of throwing on the server
    // thread.
    server_.routes().Post("/report", [this](const httplib::Request& request, httplib::Response&) {
      auto value = nlohmann::json::parse(request.body, nullptr, false);
      if (!value.is_object()) return;
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(value));
      changed_.notify_all();
    });
    // Started only after all routes exist. If the port is taken, bound_ stays false and SetUp
    // fails with the port in its message.
    bound_ = server_.start();
  }
  bool bound() const { return bound_; }

  // serve(204, "") means nothing new, and for such answers the installer defaults to empty.
  void serve(int status, std::string manifest, std::string installer = "") {
    std::lock_guard lock(mutex_);
    manifest_status_ = status;
    manifest_ = std::move(manifest);
    installer_ = std::move(installer);
  }
  int manifest_requests() {
    std::lock_guard lock(mutex_);
    return manifest_requests_;
  }
  // Waits until `done` holds for the reports so far.
  bool wait(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
            std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    // The predicate runs first under the lock, so reports that came before the call count. The
    // result is false when the timeout passes without the predicate holding.
    return changed_.wait_for(lock, timeout, [&] { return done(reports_); });
  }
  // The states of the "update" events so far, in order.
  std::vector<nlohmann::json> updates() {
    std::lock_guard lock(mutex_);
    return updates_in(reports_);
  }
  // Static and lock-free so that wait's predicate can call it while mutex_ is held; going through
  // updates() there would lock mutex_ twice on the same thread.
  static std::vector<nlohmann::json> updates_in(const std::vector<nlohmann::json>& reports) {
    std::vector<nlohmann::json> found;
    for (const auto& report : reports)
      if (report["kind"] == "update") found.push_back(report["status"]);
    return found;
  }

 private:
  bool bound_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> reports_;
  int manifest_status_ = 204;
  std::string manifest_;
  std::string installer_;
  int manifest_requests_ = 0;
  // Declared last, so it is constructed after, and destroyed before, the mutex and the data its
  // handlers touch.
  e2e::OriginServer server_;
};

// Builds one expected update event; for example, status("none", std::nullopt) gives {"state":
// "none", "version": null}.
nlohmann::json status(const char* state, std::optional<std::string> version) {
  return {{"state", state}, {"version", version ? nlohmann::json(*version) : nullptr}};
}

class UpdatesProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills the XXXXXX of folder_name in place, which is why it is a writable char array.
    // The environment below is set before start() launches the program.
    ASSERT_NE(mkdtemp(folder_name), nullptr);
    folder = folder_name;
    setenv("XDG_RUNTIME_DIR", folder_name, 1);
    std::filesystem::create_directory(folder / "tmp");
    setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    system_root = folder / "Windows";
    // Every test gets a recording msiexec.exe. By default it records to /tmp/unset, and only the
    // restart test points record into the folder and writes the program again.
    test_recorder::write_recording_program(system_root / "System32" / "msiexec.exe", record);
    setenv("SYSTEMROOT", system_root.c_str(), 1);
    // Cleared so that no proxy setting is in force for the loopback requests.
    for (const char* name : {"http_proxy", "all_proxy", "no_proxy"}) unsetenv(name);
    ASSERT_TRUE(web_app.bound()) << "port " << e2e::dev_origin_port() << " is taken";
    ASSERT_TRUE(display.open()) << "no display";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::vector<std::uint8_t> package() {
    // The fixed seed makes every call return the same 200008 bytes: the 8 leading ones and 200000
    // draws, each cut to its low byte. That sameness lets publish sign package() while serving
    // other bytes, and lets the restart test compare the downloaded file.
    std::vector<std::uint8_t> bytes(COMPOUND_FILE.begin(), COMPOUND_FILE.end());
    std::mt19937 random(11);
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
    return bytes;
  }
  // Announces 0.4.0 with a signature of `package()`, serving `served` as its installer.
  void publish(const std::vector<std::uint8_t>& served) {
    // Always signs package(), not served, so a tampered copy served alongside it fails the
    // signature check.
    auto signature = test_signing::sign_bytes(package(), folder, "timestamp:1\tversion:0.4.0");
    ASSERT_TRUE(signature);
    const nlohmann::json manifest = {{"version", "0.4.0"},
                                     {"platforms",
                                      {{"windows-x86_64-msi",
                                        {{"url", std::string(PELMOR_DEV_ORIGIN) + INSTALLER},
                                         {"signature", support::base64_encode(*signature)}}}}}};
    // From now on the manifest is answered with 200, and the installer route serves the bytes of
    // served.
    web_app.serve(200, manifest.dump(), std::string(served.begin(), served.end()));
  }

  void start() {
    // The program starts with no arguments and its standard error goes to folder/stderr. The first
    // report, the page's load report, shows the page is up before the window is looked for by
    // title.
    program.emplace(std::vector<std::string>{}, folder / "stderr");
    ASSERT_TRUE(web_app.wait([](const auto& reports) { return !reports.empty(); }))
        << "the web app never loaded";
    window = display.find("Pelmor");
    ASSERT_TRUE(window) << "no window titled Pelmor";
  }
  // Help, then its fourth item: "Check for Updates…" (or "Restart to Update to …").
  void choose_check_for_updates() {
    ASSERT_TRUE(display.focus(*window));
    display.type(XK_F10);
    display.type(XK_Left);
    for (int i = 0; i < 4; ++i) display.type(XK_Down);
    display.type(XK_Return);
  }
  // The dialog window, once it shows: frameless, titled like the main window, 320 pixels wide,
  // as high as its message needs.
  std::optional<Window> dialog(const std::string& headline,
                               const std::optional<std::string>& detail, bool two_buttons) {
    auto found = display.find("Pelmor", 30s, window);
    if (!found) return found;
    // The width is fixed at 320, and the height comes from pelmor::height_for with the expected
    // text, so a different message shows up as a different size.
    const auto expected =
        std::make_pair(320, static_cast<int>(pelmor::height_for(headline, detail, two_buttons)));
    const auto deadline = Clock::now() + 10s;
    // A window can show before it takes its final size, so the size is polled every 50 ms for up
    // to 10 s. A mismatch is only an EXPECT, so the window is still returned.
    while (display.size(*found) != expected && Clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(display.size(*found), expected) << "the dialog's message differs";
    return found;
  }
  // Presses Return in the dialog until it closes: a key that comes while its page is still
  // loading is lost, and a slow machine can take that long.
  void answer_with_return(const Window& dialog) {
    // Each round presses Return only when the dialog has focus, then waits up to 2 s for it to go;
    // 30 s allows about 15 rounds.
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      if (display.focused(dialog)) display.type(XK_Return);
      const auto wait = Clock::now() + 2s;
      while (display.find("Pelmor", 0ms, window) && Clock::now() < wait)
        std::this_thread::sleep_for(50ms);
      if (!display.find("Pelmor", 0ms, window)) return;
    }
    FAIL() << "the dialog did not close";
  }
  // The states of the update events once `count` have come.
  std::vector<nlohmann::json> updates(std::size_t count) {
    // The wait's result is ignored: on timeout fewer events come back, and the caller's comparison
    // shows which ones.
    web_app.wait(
        [&](const auto& reports) { return UpdatingWebApp::updates_in(reports).size() >= count; });
    return web_app.updates();
  }
  std::string errors() { return test_signing::read_file(folder / "stderr"); }

  // The 22-character template plus its terminating NUL fits in 32 bytes.
  char folder_name[32] = "/tmp/pelmor-e2e-XXXXXX";
  std::filesystem::path folder;
  std::filesystem::path system_root;
  std::filesystem::path record = std::filesystem::path("/tmp") / "unset";
  UpdatingWebApp web_app;
  Display display;
  std::optional<Program> program;
  std::optional<Window> window;
};

TEST_F(UpdatesProgram, TheMenuDownloadsAsksAndRestartNowHandsOverToTheInstaller) {
  // Set before start() so that the program's msiexec.exe records into the folder.
  record = folder / "msiexec-record";
  test_recorder::write_recording_program(system_root / "System32" / "msiexec.exe", record);
  ASSERT_NO_FATAL_FAILURE(publish(package()));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(choose_check_for_updates());

  EXPECT_EQ(updates(3), (std::vector<nlohmann::json>{status("none", std::nullopt),
                                                     status("downloading", "0.4.0"),
                                                     status("ready", "0.4.0")}));
  const auto question =
      dialog("Pelmor 0.4.0 is ready to install.",
             "Pelmor restarts to finish the update. If you are writing a message, finish or "
             "save it first.",
             true);
  ASSERT_TRUE(question) << "no question";
  ASSERT_NO_FATAL_FAILURE(answer_with_return(*question));  // "Restart Now" has the focus

  const auto args = test_recorder::recorded_args(record);
  ASSERT_TRUE(args) << "the installer was not started; standard error: " << errors();
  // There are seven arguments. The third is wherever the program saved the download, so it is
  // matched against itself here and checked by content below.
  ASSERT_EQ(args->size(), 7u);
  EXPECT_EQ(*args, (std::vector<std::string>{(system_root / "System32" / "msiexec.exe").string(),
                                             "/i", (*args)[2], "/passive", "/promptrestart",
                                             "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"\""}));
  const auto bytes = package();
  EXPECT_EQ(test_signing::read_file((*args)[2]), std::string(bytes.begin(), bytes.end()));
  // After handing over, the program exits on its own with 0.
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(UpdatesProgram, WithNothingNewTheDialogSaysItIsUpToDate) {
  // A 204 with no body: the manifest offers nothing.
  web_app.serve(204, "");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(choose_check_for_updates());
  const auto told = dialog("Pelmor is up to date. You have version 0.3.10.", std::nullopt, false);
  ASSERT_TRUE(told) << "no dialog";
  EXPECT_EQ(updates(2), (std::vector<nlohmann::json>{status("none", std::nullopt),
                                                     status("none", std::nullopt)}));
  // Nothing is written to standard error when there is nothing new.
  EXPECT_EQ(errors(), "");

  display.request_close(*window);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(UpdatesProgram, ATamperedInstallerIsRefusedAndTheItemChecksAgain) {
  auto tampered = package();
  // Flips one bit of byte 4242, inside the random tail, so the bytes served differ from the bytes
  // signed.
  tampered[4242] ^= 0x20;
  ASSERT_NO_FATAL_FAILURE(publish(tampered));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(choose_check_for_updates());

  const std::string error = "the signature does not match the data";
  const auto told = dialog("Pelmor found version 0.4.0 but could not download it.", error, false);
  ASSERT_TRUE(told) << "no dialog";
  EXPECT_EQ(updates(3), (std::vector<nlohmann::json>{status("none", std::nullopt),
                                                     status("downloading", "0.4.0"),
                                                     status("none", std::nullopt)}));
  // The failure is logged as exactly one line, carrying the signature error text.
  EXPECT_EQ(errors(), "pelmor: update download failed: " + error + "\n");

  // Back at "Check for Updates…": choosing it checks again, and says so in a dialog (the
  // background check, 30 s after start, would not).
  ASSERT_NO_FATAL_FAILURE(answer_with_return(*told));  // "OK"
  // Taken after the first dialog closed; the rise checked below shows the manifest was fetched
  // again.
  const int before = web_app.manifest_requests();
  ASSERT_NO_FATAL_FAILURE(choose_check_for_updates());
  EXPECT_TRUE(dialog("Pelmor found version 0.4.0 but could not download it.", error, false))
      << "the second check showed nothing";
  EXPECT_GT(web_app.manifest_requests(), before);
  // A zero wait gives nullopt, so the program is still running after the refused update.
  EXPECT_EQ(program->wait(0ms), std::nullopt);

  display.request_close(*window);
  EXPECT_EQ(program->wait(30s), 0);
}

}  // namespace
