// Banners and alert sounds of the shell program itself: a page of the web app raises
// notifications and plays the "sent" sound against a stand-in notification daemon on the test's
// private session bus and a PulseAudio server with a null output that the test starts.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <stalled_socket_server.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <support/audio.hpp>

#include "child_process.hpp"
#include "origin_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::ChildProcess;
using json = nlohmann::json;
namespace fs = std::filesystem;

// The web app's page runs what the test hands it, one script at a time, as the body of an async
// function, and posts back the value or the error.
constexpr const char* PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>app</title>
</head><body><div id="root">Stub web app</div><script>
const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
(async function serve() {
  for (;;) {
    let script = null;
    try {
      const next = await fetch('/next');
      if (next.status === 200) script = await next.text();
    } catch (e) {}
    if (script === null) { await new Promise((r) => setTimeout(r, 50)); continue; }
    let result;
    try { result = {value: await new AsyncFunction(script)()}; }
    catch (e) { result = {error: String(e)}; }
    await fetch('/result', {method: 'POST', body: JSON.stringify(result)});
  }
})();
</script></body></html>)";

class RemotePage {
 public:
  RemotePage() {
    server_.routes().Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(PAGE, "text/html");
    });
    server_.routes().Get("/next", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, 500ms, [&] { return script_.has_value(); })) {
        response.status = 204;
        return;
      }
      response.set_content(*script_, "text/javascript");
      script_.reset();
    });
    server_.routes().Post("/result", [this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      result_ = json::parse(request.body, nullptr, false);
      changed_.notify_all();
    });
    bound_ = server_.start();
  }
  bool bound() const { return bound_; }

  // The page's {"value": ...} or {"error": text}; none when it did not answer in time.
  std::optional<json> run(const std::string& script, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    result_.reset();
    script_ = script;
    changed_.notify_all();
    if (!changed_.wait_for(lock, timeout, [&] { return result_.has_value(); })) {
      script_.reset();
      return std::nullopt;
    }
    return result_;
  }

 private:
  bool bound_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> script_;
  std::optional<json> result_;
  e2e::OriginServer server_;
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The sample rates of the playback streams on the sound server now, one per stream.
std::vector<int> stream_rates(const std::string& server) {
  const std::string listing =
      e2e::run_and_read({"pactl", "list", "short", "sink-inputs"}, {{"PULSE_SERVER", server}});
  std::vector<int> rates;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // index, sink, client, driver, "s16le 2ch 48000Hz"
    const auto hz = line.rfind("Hz");
    const auto space = line.rfind(' ', hz);
    if (hz == std::string::npos || space == std::string::npos) continue;
    rates.push_back(std::stoi(line.substr(space + 1, hz - space - 1)));
  }
  return rates;
}

// The largest sample, in magnitude, of 16-bit samples.
int peak_of(std::span<const std::int16_t> samples) {
  int peak = 0;
  for (auto sample : samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
  return peak;
}

// The peak of the program's clip `name` as recorded, decoded here from the repository's file.
int clip_peak(const std::string& name) {
  const std::string bytes = read_file(fs::path(PELMOR_SOUND_CLIPS) / name);
  auto decoder = support::audio::ClipDecoder::open(
      {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  if (!decoder) {
    ADD_FAILURE() << name << ": " << decoder.error();
    return 0;
  }
  int peak = 0;
  for (;;) {
    auto piece = decoder->next();
    if (!piece || piece->empty()) break;
    peak = std::max(peak, peak_of(*piece));
  }
  return peak;
}

// What the null output "out" of `server` plays, recorded from its monitor at 44.1 kHz.
class OutputRecording {
 public:
  OutputRecording(const std::string& server, fs::path file)
      : file_(std::move(file)),
        recorder_({"parecord", "--device=out.monitor", "--raw", "--format=s16le", "--rate=44100",
                   "--channels=2", "--latency-msec=20", file_.string()},
                  {{"PULSE_SERVER", server}}) {}
  // Once samples arrive: the file exists before the recording stream runs, and a sound that
  // started in between would be heard only from its middle.
  bool started() {
    return wait_for(
        [&] {
          std::error_code error;
          return fs::file_size(file_, error) > 0 && !error;
        },
        10s);
  }
  // Ends the recording once it holds a fifth of a second past what was played so far; the peak
  // of what it heard.
  int stop() {
    const auto played = fs::file_size(file_);
    EXPECT_TRUE(wait_for([&] { return fs::file_size(file_) >= played + 44100 / 5 * 4; }, 10s));
    EXPECT_TRUE(recorder_.stop(SIGINT));
    const std::string raw = read_file(file_);
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    fs::remove(file_);
    return peak_of(samples);
  }

 private:
  fs::path file_;
  ChildProcess recorder_;
};

constexpr const char* NOTIFICATION_FAILED = "pelmor: notification failed: ";
constexpr const char* NOTIFICATIONS = "org.freedesktop.Notifications";
constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";

// A method call to the stand-in daemon; its printed answer.
std::string mock_call(const std::string& method, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gdbus",       "call",          "--session",        "--dest",
                                   NOTIFICATIONS, "--object-path", NOTIFICATIONS_PATH, "--method",
                                   method};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::run_and_read(argv);
}

// A PulseAudio server with one null output, "out", listening in `runtime`.
std::unique_ptr<ChildProcess> start_sound_server(const fs::path& runtime) {
  fs::create_directories(runtime);
  const std::string address = "unix:" + (runtime / "native").string();
  auto server = std::make_unique<ChildProcess>(
      std::vector<std::string>{
          "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
          "--disallow-exit", "--log-target=stderr", "-L", "module-null-sink sink_name=out", "-L",
          "module-native-protocol-unix auth-anonymous=1 socket=" + (runtime / "native").string()},
      std::map<std::string, std::string>{{"PULSE_RUNTIME_PATH", runtime.string()},
                                         {"PULSE_STATE_PATH", runtime.string()},
                                         {"HOME", runtime.parent_path().string()}},
      "", (runtime.parent_path() / "pulseaudio.log").string());
  EXPECT_TRUE(wait_for(
      [&] {
        return e2e::run_and_read({"pactl", "info"}, {{"PULSE_SERVER", address}})
                   .find("Default Sink: out") != std::string::npos;
      },
      30s))
      << "the sound server did not start";
  return server;
}

// The stand-in notification daemon on the test's session bus, logging the calls to `log`.
std::unique_ptr<ChildProcess> start_notification_daemon(const fs::path& log) {
  auto daemon = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template",
                               "notification_daemon", "-l", log.string()});
  EXPECT_TRUE(wait_for(
      [] {
        return e2e::run_and_read({"gdbus", "call", "--session", "--dest",
                                  "org.freedesktop.Notifications", "--object-path",
                                  "/org/freedesktop/Notifications", "--method",
                                  "org.freedesktop.Notifications.GetServerInformation"})
                   .find("(") != std::string::npos;
      },
      30s))
      << "the notification daemon did not start";
  return daemon;
}

// The program, with its sounds sent to `sound_server`, once its page of the web app has loaded.
std::unique_ptr<ChildProcess> start_program(RemotePage& page, const fs::path& folder,
                                            const std::string& sound_server,
                                            const fs::path& errors) {
  auto program = std::make_unique<ChildProcess>(
      std::vector<std::string>{PELMOR_PROGRAM},
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", folder.string()},
                                         {"PULSE_SERVER", sound_server}},
      "", errors.string());
  auto ready = page.run("return typeof window.__pelmorNotificationsReady;", 60s);
  EXPECT_TRUE(ready) << "the web app never loaded";
  if (ready) {
    EXPECT_EQ((*ready)["value"], "object") << ready->dump();
  }
  return program;
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

// One run of the program for every test, with the daemon and the sound server it talks to.
class BannersAndSounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/pelmor-sounds-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    sound_server = "unix:" + (folder / "pulse" / "native").string();
    pulse = start_sound_server(folder / "pulse");
    start_daemon_and_page();
    if (HasFailure()) return;
    program = start_program(*page, folder, sound_server, program_errors);
  }

  // The stand-in daemon in the suite's folder and the page, for the program the suite starts.
  static void start_daemon_and_page() {
    daemon_log = folder / "daemon.log";
    daemon = start_notification_daemon(daemon_log);
    if (HasFailure()) return;
    page = std::make_unique<RemotePage>();
    ASSERT_TRUE(page->bound()) << "port " << e2e::dev_origin_port() << " is taken";
    program_errors = folder / "pelmor.err";
  }

  static void TearDownTestSuite() {
    program.reset();
    page.reset();
    daemon.reset();
    pulse.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  void SetUp() override {
    if (!program || !page) GTEST_SKIP() << "the program did not start";
    // Each test starts with no sound playing.
    ASSERT_TRUE(wait_for([] { return stream_rates(sound_server).empty(); }, 10s));
  }

  // The page's answer to `script`; a page that does not answer fails the test.
  static json page_value(const std::string& script) {
    auto result = page->run(script);
    if (!result) {
      ADD_FAILURE() << "the page did not answer";
      return nullptr;
    }
    if (result->contains("error")) ADD_FAILURE() << (*result)["error"];
    return (*result)["value"];
  }

  // In place of the daemon: a stand-in that owns the name and whose Notify runs `notify`, Python
  // code as dbusmock runs a method's body.
  static void replace_daemon(const std::string& notify) {
    daemon.reset();
    daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "dbusmock", NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS});
    ASSERT_TRUE(wait_for(
        [] {
          return mock_call("org.freedesktop.DBus.Mock.AddMethod",
                           {NOTIFICATIONS, "GetCapabilities", "", "as", "ret = ['body']"}) ==
                 "()\n";
        },
        30s))
        << "the daemon did not start";
    ASSERT_EQ(mock_call("org.freedesktop.DBus.Mock.AddMethod",
                        {NOTIFICATIONS, "Notify", "susssasa{sv}i", "u", notify}),
              "()\n");
  }

  static constexpr const char* RAISE = R"(
    await window.__pelmorNotificationsReady;
    const n = new Notification(TITLE, OPTIONS);
    return await new Promise((resolve) => {
      n.addEventListener('show', () => resolve('show'));
      n.addEventListener('error', () => resolve('error'));
    });)";
  static std::string raise(const std::string& title, const json& options) {
    std::string script = RAISE;
    script.replace(script.find("TITLE"), 5, json(title).dump());
    script.replace(script.find("OPTIONS"), 7, options.dump());
    return script;
  }

  static inline fs::path folder, daemon_log, program_errors;
  static inline std::string sound_server;
  static inline std::unique_ptr<ChildProcess> pulse, daemon, program;
  static inline std::unique_ptr<RemotePage> page;
};

TEST_F(BannersAndSounds, ABannerReachesTheDaemonAndItsAlertPlays) {
  OutputRecording alert(sound_server, folder / "alert.raw");
  ASSERT_TRUE(alert.started());
  EXPECT_EQ(page_value(raise("New mail",
                             {{"body", "Ann & <Bob>: lunch?"}, {"data", {{"url", "/inbox/1"}}}})),
            "show");
  // The daemon reads markup, so the text arrives escaped and shows as the page gave it.
  EXPECT_NE(
      read_file(daemon_log)
          .find(R"(Notify "Pelmor" 0 "" "New mail" "Ann &amp; &lt;Bob&gt;: lunch?" [] {} -1)"),
      std::string::npos)
      << read_file(daemon_log);
  // The alert clip is the 48 kHz one, played at 0.8 of its recorded level (the output's rate
  // differs, so its samples are resampled and the peak only near).
  EXPECT_TRUE(wait_for([] { return stream_rates(sound_server) == std::vector<int>{48000}; }, 10s));
  EXPECT_TRUE(wait_for([] { return stream_rates(sound_server).empty(); }, 15s));
  EXPECT_NEAR(alert.stop(), 0.8 * clip_peak("alert.mp3"), 0.03 * clip_peak("alert.mp3"));

  // Silent chooses the softer clip (44.1 kHz) at half its level; it still sounds.
  OutputRecording soft(sound_server, folder / "soft.raw");
  ASSERT_TRUE(soft.started());
  EXPECT_EQ(page_value(raise("Quiet", {{"silent", true}})), "show");
  EXPECT_TRUE(wait_for([] { return stream_rates(sound_server) == std::vector<int>{44100}; }, 10s));
  EXPECT_TRUE(wait_for([] { return stream_rates(sound_server).empty(); }, 15s));
  EXPECT_NEAR(soft.stop(), 0.5 * clip_peak("soft-alert.mp3"), 2);
}

TEST_F(BannersAndSounds, ANulCharacterShowsAsTheReplacementCharacter) {
  const auto written = read_file(program_errors).size();
  EXPECT_EQ(page_value(raise(std::string("Re: a\0b", 7), {{"body", std::string("x\0y", 3)}})),
            "show");
  EXPECT_NE(read_file(daemon_log).find("Notify \"Pelmor\" 0 \"\" \"Re: a\uFFFDb\" \"x\uFFFDy\""),
            std::string::npos)
      << read_file(daemon_log);
  EXPECT_TRUE(wait_for([] { return stream_rates(sound_server) == std::vector<int>{48000}; }, 10s));
  EXPECT_EQ(read_file(program_errors).find(NOTIFICATION_FAILED, written), std::string::npos)
      << read_file(program_errors).substr(written);
}

TEST_F(BannersAndSounds, PlaySoundAnswersBeforeTheSoundHasPlayed) {
  OutputRecording output(sound_server, folder / "sent.raw");
  ASSERT_TRUE(output.started());

  const json answer = page_value(R"(
    const started = performance.now();
    const value = await window.__FRAMEWORK_INTERNALS__.invoke('play_sound', {name: 'sent'});
    return {value, ms: performance.now() - started};)");
  EXPECT_EQ(answer["value"], nullptr);
  // The clip lasts 1.567 s; the answer comes as soon as the sound is handed over, and the
  // stream is still to be seen after it.
  EXPECT_LT(answer["ms"].get<double>(), 1500.0) << answer.dump();
  const auto answered = Clock::now();

  ASSERT_TRUE(wait_for([] { return stream_rates(sound_server) == std::vector<int>{44100}; }, 10s))
      << "no playback stream";
  ASSERT_TRUE(wait_for([] { return stream_rates(sound_server).empty(); }, 15s))
      << "the stream stayed open";
  const auto played = Clock::now() - answered;
  EXPECT_GT(played, 1200ms) << "shorter than the clip";
  EXPECT_LT(played, 8s);

  // At the output's own rate, so the samples arrive as played: 0.7 of the clip's level.
  EXPECT_NEAR(output.stop(), 0.7 * clip_peak("sent.mp3"), 2);
}

TEST_F(BannersAndSounds, TwoQuickSoundsOverlap) {
  EXPECT_EQ(page_value(R"(
    const invoke = window.__FRAMEWORK_INTERNALS__.invoke;
    return await Promise.all([invoke('play_sound', {name: 'sent'}),
                              invoke('play_sound', {name: 'sent'})]);)"),
            json::array({nullptr, nullptr}));
  EXPECT_TRUE(wait_for([] { return stream_rates(sound_server).size() == 2; }, 10s));
}

TEST_F(BannersAndSounds, WithoutADaemonTheNotificationFailsOnceAndIsSilent) {
  ASSERT_TRUE(daemon->stop(SIGTERM));
  const auto written = read_file(program_errors).size();
  EXPECT_EQ(page_value(raise("Nobody listens", {{"body", "b"}})), "error");
  const auto failures =
      lines_starting(read_file(program_errors).substr(written), NOTIFICATION_FAILED);
  ASSERT_EQ(failures.size(), 1u) << read_file(program_errors);
  EXPECT_GT(failures[0].size(), std::string(NOTIFICATION_FAILED).size()) << "names the error";
  // A banner that was not shown has no sound. Sounds are taken in the order handed over, so an
  // alert started by the failed banner would play (at 48 kHz) by the time a later "sent" has.
  std::vector<int> heard;
  EXPECT_EQ(page_value("return await window.__FRAMEWORK_INTERNALS__.invoke('play_sound', "
                       "{name: 'sent'});"),
            nullptr);
  // True once nothing plays.
  const auto listen = [&] {
    const auto rates = stream_rates(sound_server);
    heard.insert(heard.end(), rates.begin(), rates.end());
    return rates.empty();
  };
  ASSERT_TRUE(wait_for([&] { return !listen(); }, 10s)) << "the later sound did not play";
  EXPECT_TRUE(wait_for(listen, 15s));
  EXPECT_TRUE(std::ranges::all_of(heard, [](int rate) { return rate == 44100; }))
      << testing::PrintToString(heard);
}

// A daemon that owns the name and never answers: every banner waits for the time limit, and the
// small commands answer meanwhile.
TEST_F(BannersAndSounds, ADaemonThatNeverAnswersHoldsUpNoOtherCommand) {
  ASSERT_NO_FATAL_FAILURE(
      replace_daemon("import time\n"
                     "time.sleep(3600)"));
  const auto written = read_file(program_errors).size();

  auto answer = page->run(R"(
    const invoke = window.__FRAMEWORK_INTERNALS__.invoke;
    const banners = [];
    for (let i = 0; i < 50; i++)
      banners.push(invoke('notify', {title: 't' + i, body: '', silent: false})
                       .then((value) => ({value}), (error) => ({error})));
    const started = performance.now();
    const permission = await invoke('notification_permission', {});
    const ms = performance.now() - started;
    return {permission, ms, banners: await Promise.all(banners)};)",
                          90s);
  ASSERT_TRUE(answer) << "the page did not answer";
  const json& value = (*answer)["value"];
  EXPECT_EQ(value["permission"], "granted") << answer->dump();
  EXPECT_LT(value["ms"].get<double>(), 1000.0) << "50 banners pending held it up";
  // Each banner gets its one answer: the time limit's error, and its line.
  ASSERT_EQ(value["banners"].size(), 50u) << answer->dump();
  for (const json& banner : value["banners"])
    EXPECT_EQ(banner, json({{"error", "Timeout was reached"}}));
  const auto failures =
      lines_starting(read_file(program_errors).substr(written), NOTIFICATION_FAILED);
  EXPECT_EQ(failures.size(), 50u);
  for (const std::string& line : failures)
    EXPECT_EQ(line, std::string(NOTIFICATION_FAILED) + "Timeout was reached");
  daemon->stop(SIGKILL);
}

// The daemon's error text is a peer's: its control characters reach the terminal only as escapes,
// so it can neither break the line nor forge one of the program's own.
TEST_F(BannersAndSounds, ADaemonsErrorTextIsWrittenAsOneLine) {
  // ESC, a line feed, a carriage return, BEL, DEL and the C1 control CSI; chr() because the call
  // that hands the code over reads backslashes itself.
  ASSERT_NO_FATAL_FAILURE(replace_daemon(
      "c = chr\n"
      "raise dbus.exceptions.DBusException('refused ' + c(27) + '[31mred' + c(10) + 'pelmor: "
      "forged' + c(13) + c(7) + c(127) + ' ' + c(0x9b) + '2J ' + c(0xe9), "
      "name='org.example.Refused')"));
  const auto written = read_file(program_errors).size();
  EXPECT_EQ(page_value(raise("Refused", {{"body", "b"}})), "error");
  const std::string lines = read_file(program_errors).substr(written);
  EXPECT_EQ(lines_starting(lines, NOTIFICATION_FAILED),
            std::vector<std::string>{std::string(NOTIFICATION_FAILED) +
                                     "refused \\x1b[31mred\\npelmor: forged\\r\\x07\\x7f "
                                     "\\u009b2J \u00e9"});
  EXPECT_EQ(lines_starting(lines, "pelmor: forged"), std::vector<std::string>{});
  daemon->stop(SIGKILL);
}

TEST_F(BannersAndSounds, WithoutASoundServerPlaySoundStillAnswersAndWritesNothing) {
  ASSERT_TRUE(pulse->stop(SIGTERM));
  const auto written = read_file(program_errors).size();
  const std::string play_sent =
      "return await window.__FRAMEWORK_INTERNALS__.invoke('play_sound', {name: 'sent'});";
  EXPECT_EQ(page_value(play_sent), nullptr);
  // A server back at its place plays the next sound; the sound before it, taken first, has
  // found no server by then and has written nothing.
  pulse = start_sound_server(folder / "pulse");
  EXPECT_EQ(page_value(play_sent), nullptr);
  EXPECT_TRUE(wait_for([] { return !stream_rates(sound_server).empty(); }, 10s))
      << "no sound once the server was back";
  // Nothing at all, besides the background update check's line: it comes 30 s after start and
  // fails here, where no network exists.
  std::istringstream lines(read_file(program_errors).substr(written));
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("pelmor: update check failed: ")) << line;
  // The program is still there for the page.
  EXPECT_EQ(page_value("return 1 + 1;"), 2);
}

// The program under the common desktop limit of 1,024 open files, its sounds sent to a server that
// accepts and never answers.
class StalledSoundOutput : public BannersAndSounds {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/pelmor-stalled-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    stalled = std::make_unique<test_stand_ins::StalledSocketServer>(folder / "native");
    ASSERT_TRUE(stalled->listening());
    start_daemon_and_page();
    if (HasFailure()) return;
    // The program inherits the limit; the test's own is put back at once.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    rlimit lowered = files;
    lowered.rlim_cur = std::min<rlim_t>(files.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    program = start_program(*page, folder, "unix:" + (folder / "native").string(), program_errors);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }

  static void TearDownTestSuite() {
    BannersAndSounds::TearDownTestSuite();
    stalled.reset();
  }

  void SetUp() override {
    if (!program || !page) GTEST_SKIP() << "the program did not start";
  }

  static inline std::unique_ptr<test_stand_ins::StalledSocketServer> stalled;
};

TEST_F(StalledSoundOutput, ManySoundsThenABannerLeaveTheProgramRunning) {
  EXPECT_EQ(page_value(R"(
    const invoke = window.__FRAMEWORK_INTERNALS__.invoke;
    const answers = await Promise.all(
        Array.from({length: 300}, () => invoke('play_sound', {name: 'sent'})));
    return answers.every((answer) => answer === null) ? answers.length : answers;)"),
            300);
  EXPECT_EQ(page_value(raise("After the sounds", {{"body", "b"}})), "show");
  EXPECT_EQ(page_value("return 1 + 1;"), 2);
  EXPECT_FALSE(program->wait(0ms)) << read_file(program_errors);

  // A few sounds wait on the output at a time, and each gives up in time.
  EXPECT_GE(stalled->accepted(), 1u);
  EXPECT_LE(stalled->most_open_at_once(), 4u);
  EXPECT_TRUE(wait_for([] { return stalled->open_now() == 0; }, 30s))
      << stalled->open_now() << " connections still held";
}

// The program on a session bus of its own, which the test stops once the program has started.
class StoppedSessionBus : public BannersAndSounds {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/pelmor-bus-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    const std::string address = "unix:path=" + (folder / "bus").string();
    // Killed with the test however it ends, so that it never stays behind stopped.
    bus = std::make_unique<ChildProcess>(
        std::vector<std::string>{"setpriv", "--pdeathsig", "KILL", "dbus-daemon", "--session",
                                 "--nofork", "--address=" + address});
    if (const char* own = std::getenv("DBUS_SESSION_BUS_ADDRESS")) own_bus = own;
    // The daemon, the test's calls and the program all find this bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    start_daemon_and_page();
    if (HasFailure()) return;
    program =
        start_program(*page, folder, "unix:" + (folder / "no-sound").string(), program_errors);
  }

  static void TearDownTestSuite() {
    BannersAndSounds::TearDownTestSuite();
    bus.reset();
    if (own_bus)
      setenv("DBUS_SESSION_BUS_ADDRESS", own_bus->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  void SetUp() override {
    if (!program || !page) GTEST_SKIP() << "the program did not start";
  }

  // A process stopped for as long as this lives, and resumed however the test ends.
  class Paused {
   public:
    explicit Paused(const ChildProcess& process) : process_(process) { process_.send(SIGSTOP); }
    ~Paused() { process_.send(SIGCONT); }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;

   private:
    const ChildProcess& process_;
  };

  static inline std::unique_ptr<ChildProcess> bus;
  static inline std::optional<std::string> own_bus;
};

TEST_F(StoppedSessionBus, BannersWhileItIsStoppedFailOnceEachAndHoldUpNothing) {
  const auto written = read_file(program_errors).size();
  {
    Paused stopped(*bus);
    // Three banners 300 ms apart, each followed at once by a small command.
    auto answer = page->run(R"(
      const invoke = window.__FRAMEWORK_INTERNALS__.invoke;
      const banners = [], waits = [];
      for (let i = 0; i < 3; i++) {
        const posted = performance.now();
        banners.push(invoke('notify', {title: 'stopped ' + i, body: '', silent: false})
                         .then((value) => ({value}), (error) => ({error})));
        const asked = performance.now();
        await invoke('native_info', {});
        waits.push(performance.now() - asked);
        await new Promise((r) => setTimeout(r, posted + 300 - performance.now()));
      }
      return {waits, banners: await Promise.all(banners)};)",
                            30s);
    ASSERT_TRUE(answer) << "the page did not answer";
    const json& value = (*answer)["value"];
    ASSERT_EQ(value["waits"].size(), 3u) << answer->dump();
    // A few milliseconds on a quiet machine; a frozen window waited for as long as the bus was
    // stopped. The bound leaves room for a loaded two-core machine.
    for (const json& waited : value["waits"])
      EXPECT_LT(waited.get<double>(), 1000.0) << answer->dump();
    ASSERT_EQ(value["banners"].size(), 3u) << answer->dump();
    for (const json& banner : value["banners"])
      EXPECT_EQ(banner, json({{"error", "the session bus did not answer in time"}}));
  }
  // Once the bus answers again, the next banner shows.
  EXPECT_EQ(page_value(raise("After the pause", {{"body", "b"}})), "show");
  EXPECT_NE(read_file(daemon_log).find(R"(Notify "Pelmor" 0 "" "After the pause" "b")"),
            std::string::npos)
      << read_file(daemon_log);
  // One line for each banner that failed, and no late answer after it.
  const auto failures =
      lines_starting(read_file(program_errors).substr(written), NOTIFICATION_FAILED);
  EXPECT_EQ(failures, std::vector<std::string>(3, std::string(NOTIFICATION_FAILED) +
                                                      "the session bus did not answer in time"));
}

}  // namespace
