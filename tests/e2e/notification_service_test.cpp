// The notification service of the GTK backend against a stand-in daemon (python3-dbusmock) on
// the test's private session bus: what reaches the daemon, and what a hung or missing daemon
// answers.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <framework/services/notification.hpp>

#include "child_process.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* NAME = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";

std::string mock_call(const std::string& method, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gdbus",         "call", "--session", "--dest", NAME,
                                   "--object-path", PATH,   "--method",  method};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_and_read(argv);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One daemon for the program's tests, in the order they stand: it reads plain text, then hangs,
// then is gone.
class NotificationService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/pelmor-notifications-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    log = folder / "daemon.log";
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
  static void TearDownTestSuite() {
    daemon.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  framework::Result<void> post(const std::string& title, const std::string& body) {
    return framework::NotificationService(app()).post_system_notification({title, body});
  }

  static inline fs::path folder, log;
  static inline std::unique_ptr<ChildProcess> daemon;
};

TEST_F(NotificationService, APlainTextDaemonGetsTheTextsAsTheyAre) {
  auto posted = post("Hi \"you\"", "a & <b>");
  ASSERT_TRUE(posted) << posted.error().text;
  const std::string calls = read_file(log);
  EXPECT_NE(calls.find(R"(Notify "e2e" 0 "" "Hi "you"" "a & <b>" [] {} -1)"), std::string::npos)
      << calls;
}

TEST_F(NotificationService, AHungDaemonFailsWithinTheTimeLimit) {
  ASSERT_EQ(
      mock_call("org.freedesktop.DBus.Mock.AddMethod",
                {NAME, "Notify", "susssasa{sv}i", "u", "import time\ntime.sleep(9)\nret = 7"}),
      "()\n");
  const auto start = Clock::now();
  auto posted = post("t", "b");
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().text, "Timeout was reached");
  EXPECT_GT(waited, 3s);
  EXPECT_LT(waited, 8s);
}

TEST_F(NotificationService, WithoutADaemonTheBusSaysWhy) {
  ASSERT_TRUE(daemon->stop(SIGKILL));
  auto posted = post("t", "b");
  ASSERT_FALSE(posted);
  EXPECT_NE(posted.error().text.find(NAME), std::string::npos) << posted.error().text;
  EXPECT_EQ(posted.error().text.find("GDBus.Error"), std::string::npos) << posted.error().text;
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  return e2e::run_tests(argc, argv);
}
