// The notification service of the GTK backend against a stand-in daemon (python3-dbusmock) on a
// session bus that the test runs itself: what reaches the daemon, what a hung or missing daemon
// answers, and a bus that goes away and comes back.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <framework/services/notification.hpp>
#include <stalled_socket_server.hpp>

#include "child_process.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* NAME = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";

std::string call(const std::string& destination, const std::string& path, const std::string& method,
                 const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"gdbus",         "call", "--session", "--dest", destination,
                                   "--object-path", path,   "--method",  method};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_and_read(argv);
}

std::string mock_call(const std::string& method, const std::vector<std::string>& args) {
  return call(NAME, PATH, method, args);
}

// A bus's side of the login, whose last step the client ends with "BEGIN"; the bus then says no
// more.
std::string log_in(std::string& unanswered) {
  std::string answers;
  for (std::size_t end; (end = unanswered.find("\r\n")) != std::string::npos;) {
    std::string line = unanswered.substr(0, end);
    unanswered.erase(0, end + 2);
    if (line.starts_with('\0')) line.erase(0, 1);  // the credentials byte comes first
    if (line == "AUTH")
      answers += "REJECTED EXTERNAL\r\n";
    else if (line.starts_with("AUTH EXTERNAL"))
      answers += "OK 0123456789abcdef0123456789abcdef\r\n";
    else if (line == "NEGOTIATE_UNIX_FD")
      answers += "AGREE_UNIX_FD\r\n";
  }
  return answers;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What `done` was given, and how often.
struct Outcome {
  int calls = 0;
  std::optional<framework::Result<void>> result;
};

// The daemon's answers, in the order the tests stand: it reads plain text, then hangs, then its
// bus goes away and comes back, then it is gone.
class NotificationService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The program's own connection to the session bus stays on the display's bus: only the
    // service's connection may see the test's bus go away.
    GError* error = nullptr;
    display_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(display_bus, nullptr) << error->message;
    char pattern[] = "/tmp/pelmor-notifications-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    log = folder / "daemon.log";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "bus").string()).c_str(), 1);
    start_bus();
    start_daemon();
  }
  static void TearDownTestSuite() {
    daemon.reset();
    bus.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    g_clear_object(&display_bus);
  }

  static void start_bus() {
    bus = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                 "--address=unix:path=" + (folder / "bus").string()});
    ASSERT_TRUE(wait_until(
        [] {
          return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId")
              .starts_with("(");
        },
        30s))
        << "the bus did not start";
  }
  static void start_daemon() {
    fs::remove(log);
    daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "dbusmock", "-l", log.string(), NAME, PATH, NAME});
    ASSERT_TRUE(wait_until(
        [] {
          return mock_call("org.freedesktop.DBus.Mock.AddMethod",
                           {NAME, "GetCapabilities", "", "as", "ret = ['body']"}) == "()\n";
        },
        30s))
        << "the daemon did not start";
    ASSERT_EQ(mock_call("org.freedesktop.DBus.Mock.AddMethod",
                        {NAME, "Notify", "susssasa{sv}i", "u", "ret = 7"}),
              "()\n");
  }

  // Posts a banner; the outcome fills in once the service has answered.
  std::shared_ptr<Outcome> post(const std::string& title, const std::string& body) {
    auto outcome = std::make_shared<Outcome>();
    framework::NotificationService(app()).post_system_notification(
        {title, body}, [outcome](framework::Result<void> result) {
          ++outcome->calls;
          outcome->result = std::move(result);
        });
    return outcome;
  }
  // The outcome of a banner, once it has come; a banner without one fails the test.
  framework::Result<void> posted(const std::string& title, const std::string& body) {
    auto outcome = post(title, body);
    if (!wait_until([&] { return outcome->calls > 0; }))
      return framework::fail("the service never answered");
    EXPECT_EQ(outcome->calls, 1);
    return *outcome->result;
  }

  static inline GDBusConnection* display_bus = nullptr;
  static inline fs::path folder, log;
  static inline std::unique_ptr<ChildProcess> bus, daemon;
};

TEST_F(NotificationService, APlainTextDaemonGetsTheTextsAsTheyAre) {
  auto shown = posted("Hi \"you\"", "a & <b>");
  ASSERT_TRUE(shown) << shown.error().text;
  const std::string calls = read_file(log);
  EXPECT_NE(calls.find(R"(Notify "e2e" 0 "" "Hi "you"" "a & <b>" [] {} -1)"), std::string::npos)
      << calls;
}

TEST_F(NotificationService, AHungDaemonHoldsNoThreadAndFailsWithinTheTimeLimit) {
  ASSERT_EQ(
      mock_call("org.freedesktop.DBus.Mock.AddMethod",
                {NAME, "Notify", "susssasa{sv}i", "u", "import time\ntime.sleep(9)\nret = 7"}),
      "()\n");
  const auto start = Clock::now();
  auto outcome = post("t", "b");
  // Back before the daemon could have answered.
  EXPECT_EQ(outcome->calls, 0);
  ASSERT_TRUE(wait_until([&] { return outcome->calls > 0; }));
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(*outcome->result);
  EXPECT_EQ(outcome->result->error().text, "Timeout was reached");
  EXPECT_GT(waited, 3s);
  EXPECT_LT(waited, 8s);
  // The daemon answers again once it has sent its late answer; a banner after it is answered
  // after the late answer reached the service, which gives nothing more to the first banner.
  ASSERT_EQ(mock_call("org.freedesktop.DBus.Mock.AddMethod",
                      {NAME, "Notify", "susssasa{sv}i", "u", "ret = 7"}),
            "()\n");
  EXPECT_TRUE(posted("t", "b"));
  EXPECT_EQ(outcome->calls, 1);
}

TEST_F(NotificationService, ABusThatWentAwayIsConnectedAgain) {
  ASSERT_TRUE(posted("before", "b"));

  ASSERT_TRUE(daemon->stop(SIGKILL));
  ASSERT_TRUE(bus->stop(SIGTERM));
  start_bus();
  start_daemon();
  auto shown = posted("after", "b");
  ASSERT_TRUE(shown) << shown.error().text;
  const std::string calls = read_file(log);
  EXPECT_NE(calls.find(R"(Notify "e2e" 0 "" "after" "b" [] {} -1)"), std::string::npos) << calls;
}

TEST_F(NotificationService, WithoutADaemonTheBusSaysWhy) {
  ASSERT_TRUE(daemon->stop(SIGKILL));
  auto shown = posted("t", "b");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().text.find(NAME), std::string::npos) << shown.error().text;
  EXPECT_EQ(shown.error().text.find("GDBus.Error"), std::string::npos) << shown.error().text;
}

TEST_F(NotificationService, ABusThatLogsInAndThenSaysNothingIsGivenUpInTime) {
  ASSERT_TRUE(daemon->stop(SIGKILL));
  ASSERT_TRUE(bus->stop(SIGTERM));
  // Once this one has its answer, the service knows its connection is gone.
  EXPECT_FALSE(posted("gone", "b"));
  const fs::path path = folder / "bus";
  fs::remove(path);
  {
    test_stand_ins::StalledSocketServer silent(path, log_in);
    ASSERT_TRUE(silent.listening());
    const auto start = Clock::now();
    auto shown = posted("t", "b");
    EXPECT_LT(Clock::now() - start, 8s);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text, "the session bus did not answer in time");
    // Nothing is left of the open that was given up: its connection goes, and the next banner
    // logs in afresh.
    EXPECT_TRUE(wait_until([&] { return silent.open_now() == 0; }, 5s));
    EXPECT_FALSE(posted("t", "b"));
    EXPECT_EQ(silent.accepted(), 2u);
  }
  fs::remove(path);
  start_bus();
  start_daemon();
  EXPECT_TRUE(posted("back", "b"));
}

// Last: it leaves a bus that never finishes the handshake in the bus's place.
TEST_F(NotificationService, ABusThatNeverAnswersHoldsNoPostingThread) {
  ASSERT_TRUE(bus->stop(SIGTERM));
  // Once this one has its answer, the service knows its connection is gone.
  EXPECT_FALSE(posted("gone", "b"));

  // A socket that takes connections and never says a word: the handshake would wait for ever.
  const int stalled = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stalled, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / "bus").string();
  fs::remove(path);
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(stalled, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(stalled, 8), 0);

  auto returned = std::make_shared<std::atomic<bool>>(false);
  auto outcome = std::make_shared<std::shared_ptr<Outcome>>();
  std::thread poster([this, returned, outcome] {
    *outcome = post("t", "b");
    returned->store(true);
  });
  const bool back = wait_until([&] { return returned->load(); }, 5s);
  if (back)
    poster.join();
  else
    poster.detach();  // still stuck in the handshake; the process ends with it
  ASSERT_TRUE(back) << "posting waited on the bus";
  EXPECT_EQ((*outcome)->calls, 0);
  // The stalled handshake fails once its peer goes, and the banner gets its one answer.
  ::close(stalled);
  ASSERT_TRUE(wait_until([&] { return (*outcome)->calls > 0; }));
  EXPECT_FALSE(*(*outcome)->result);
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  return e2e::run_tests(argc, argv);
}
