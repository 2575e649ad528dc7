#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <framework/app.hpp>
#include <framework/services/single_instance.hpp>
#include <headless/headless.hpp>

#include "services/launch_message.hpp"
#include "services/single_instance_guard.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;

struct Launch {
  std::vector<std::string> args;
  std::string working_folder;
};

// How this process, the running instance, goes on while a later launch runs.
struct Waiting {
  // Runs in this process once the later launch has started.
  std::function<void()> meanwhile = {};
  // This process serves its main thread, the running instance's, meanwhile.
  bool serve = true;
  std::chrono::milliseconds hand_over_limit = detail::HAND_OVER_LIMIT;
};

class SingleInstanceGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/guard-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_folder = pattern;
    setenv("XDG_RUNTIME_DIR", runtime_folder.c_str(), 1);
  }
  void TearDown() override {
    driver.reset();
    fs::remove_all(runtime_folder);
  }

  Result<std::unique_ptr<headless::Driver>> launch(
      std::vector<std::string> args,
      std::chrono::milliseconds hand_over_limit = detail::HAND_OVER_LIMIT) {
    AppBuilder builder;
    builder.add_plugin(detail::single_instance_plugin(
        [this](const AppRef&, std::vector<std::string> args, std::string folder) {
          launches.push_back({std::move(args), std::move(folder)});
        },
        std::move(args), hand_over_limit));
    AppContext context;
    context.config.identifier = identifier;
    return headless::start_app(std::move(builder), std::move(context),
                               std::make_shared<VirtualRuntime>());
  }

  // The listener hands launches to the main thread, which is this test's thread.
  void wait_for_launches(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (launches.size() < count && std::chrono::steady_clock::now() < deadline) {
      driver->run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Runs a later launch of `args` in a child process and answers the child's exit status: 0 when
  // it handed its launch over, 3 when it went on as the first instance, 4 when it failed.
  int later_launch(std::vector<std::string> args, Waiting waiting = {}) {
    const pid_t child = fork();
    if (child == 0) {
      close_listeners_of_this_name();
      auto started = launch(std::move(args), waiting.hand_over_limit);  // ends it on a hand-over
      std::_Exit(started ? 3 : 4);
    }
    if (waiting.meanwhile) waiting.meanwhile();
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
      }
      if (driver && waiting.serve) driver->run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A forked launch holds the running instance's listening socket too, as a launch started by
  // the system never does: a connection that the instance has not accepted when it ends would
  // then stay queued in the copy instead of being refused.
  void close_listeners_of_this_name() const {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      const int fd = std::atoi(entry.path().filename().c_str());
      sockaddr_un bound{};
      socklen_t size = sizeof bound;
      int listening = 0;
      socklen_t flag_size = sizeof listening;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0 &&
          bound.sun_family == AF_UNIX && socket_path() == bound.sun_path &&
          getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) == 0 && listening)
        close(fd);
    }
  }

  // Connects as a later launch would and sends `text`.
  void send_raw(const std::string& text) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = socket_address();
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }

  // A stand-in for another instance: a socket bound to the instance's name that listens.
  int listen_as_another_instance() const {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socket_address();
    EXPECT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 4), 0);
    return listener;
  }

  // Waits until some peer has connected to the instance's socket, accepted or not: the system
  // lists the connection's end under the socket's name beside the listener.
  bool wait_for_connection() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream table("/proc/net/unix");
      int named = 0;
      for (std::string line; std::getline(table, line);)
        if (line.ends_with(" " + socket_path().string())) ++named;
      if (named >= 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  fs::path socket_path() const { return fs::path(runtime_folder) / (identifier + ".sock"); }
  sockaddr_un socket_address() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    return address;
  }

  std::string identifier = "org.example.guard";
  std::string runtime_folder;
  std::vector<Launch> launches;
  std::unique_ptr<headless::Driver> driver;
};

TEST_F(SingleInstanceGuard, LaterLaunchHandsItsArgumentsOverAndExitsWithZero) {
  auto first = launch({"prog"});
  ASSERT_TRUE(first) << first.error().text;
  driver = std::move(*first);
  ASSERT_TRUE(fs::is_socket(socket_path()));

  EXPECT_EQ(later_launch({"prog", "mailto:a@example.com"}), 0);
  ASSERT_EQ(launches.size(), 1u) << "handed over before the instance took it";
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"prog", "mailto:a@example.com"}));
  EXPECT_EQ(launches[0].working_folder, fs::current_path().string());

  driver.reset();  // the socket goes with the instance
  EXPECT_FALSE(fs::exists(socket_path()));
}

// A launch that reaches an instance whose event loop has just ended would be lost: the later
// launch waits for that instance to go and then starts as the first.
TEST_F(SingleInstanceGuard, ALaunchThatReachesAnEndingInstanceGoesOnAsTheFirst) {
  auto first = launch({"prog"});
  ASSERT_TRUE(first) << first.error().text;
  driver = std::move(*first);
  const int status = later_launch({"prog", "mailto:a@example.com"}, {.meanwhile = [this] {
                                    // The launch arrives while this instance serves nothing;
                                    // then it ends.
                                    EXPECT_TRUE(wait_for_connection());
                                    driver.reset();
                                  }});
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(launches.empty());
}

// An instance of a version that does not answer reads the launch and hangs up: that is a launch
// taken, never one to send again.
TEST_F(SingleInstanceGuard, AnInstanceThatHangsUpWithoutAnswerTookTheLaunchOnce) {
  const int listener = listen_as_another_instance();
  std::thread serve([&] {
    pollfd ready{listener, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) return;
    const int peer = accept(listener, nullptr, nullptr);
    char buffer[4096];
    while (read(peer, buffer, sizeof buffer) > 0) {
    }
    close(peer);
  });
  EXPECT_EQ(later_launch({"prog", "mailto:a@example.com"}), 0);
  serve.join();
  // Every connection the later launch made is queued by now: none came after the first.
  pollfd again{listener, POLLIN, 0};
  EXPECT_EQ(poll(&again, 1, 0), 0) << "the launch was sent again";
  close(listener);
}

// A running instance that is paused or whose main thread is busy takes the launch only once it
// goes on. When the launch has been written whole, the wait running out means it was handed over.
TEST_F(SingleInstanceGuard, ALaunchWrittenWholeToABusyInstanceIsHandedOverWhenTheWaitEnds) {
  auto first = launch({"prog"});
  ASSERT_TRUE(first) << first.error().text;
  driver = std::move(*first);
  EXPECT_EQ(later_launch({"prog", "mailto:a@example.com"},
                         {.serve = false, .hand_over_limit = std::chrono::milliseconds(300)}),
            0);
  EXPECT_TRUE(launches.empty());
  wait_for_launches(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"prog", "mailto:a@example.com"}));
}

TEST_F(SingleInstanceGuard, ALaunchWrittenWholeToAPausedInstanceIsHandedOverWhenTheWaitEnds) {
  // A paused instance accepts nothing; the system queues the connection and its bytes.
  const int listener = listen_as_another_instance();
  EXPECT_EQ(later_launch({"prog", "mailto:a@example.com"},
                         {.hand_over_limit = std::chrono::milliseconds(300)}),
            0);
  // The launch waits there whole for the instance to go on.
  const int peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
  ASSERT_GE(peer, 0);
  std::string text(4096, '\0');
  const ssize_t got = read(peer, text.data(), text.size());
  ASSERT_GT(got, 0);
  text.resize(static_cast<std::size_t>(got));
  EXPECT_NE(text.find("mailto:a@example.com"), std::string::npos) << text;
  close(peer);
  close(listener);
}

// A launch larger than the system holds for a peer that reads nothing cannot be written whole:
// the instance never saw it, so the later launch fails in time instead of waiting for ever.
TEST_F(SingleInstanceGuard, ALaunchAPausedInstanceCannotTakeWholeFailsWhenTheWaitEnds) {
  const int listener = listen_as_another_instance();
  EXPECT_EQ(later_launch({"prog", std::string(900 * 1024, 'x')},
                         {.hand_over_limit = std::chrono::milliseconds(300)}),
            4);
  close(listener);
}

// A launch is read up to a limit. One past it still brings the instance's window forward: only
// its arguments and working folder are dropped, and the later launch ends at once.
TEST_F(SingleInstanceGuard, ALaunchPastTheReadLimitArrivesWithoutItsArguments) {
  auto first = launch({"prog"});
  ASSERT_TRUE(first) << first.error().text;
  driver = std::move(*first);
  const std::string cwd = fs::current_path().string();
  const std::size_t frame = encode_launch_message({{"prog", ""}, cwd}).size();
  const std::string at_limit(MAX_LAUNCH_MESSAGE_BYTES - frame, 'x');
  ASSERT_EQ(encode_launch_message({{"prog", at_limit}, cwd}).size(), MAX_LAUNCH_MESSAGE_BYTES);

  EXPECT_EQ(later_launch({"prog", at_limit}), 0);
  EXPECT_EQ(later_launch({"prog", at_limit + "x"}), 0);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"prog", at_limit}));
  EXPECT_EQ(launches[0].working_folder, cwd);
  EXPECT_EQ(launches[1].args, std::vector<std::string>{});
  EXPECT_EQ(launches[1].working_folder, "");
}

// How a peer of this user that connects before a later launch behaves: it sends `first`, shuts
// its writing down when `whole`, then sends `more` again and again, `pause` apart, until the
// instance hangs up. A peer that never finishes holds the instance up only for a while.
struct Conduct {
  std::string name;
  std::string first;
  bool whole = false;
  std::string more = {};
  std::chrono::milliseconds pause{0};
  std::string heard;                            // the instance's answer; empty: it hung up
  std::vector<std::vector<std::string>> taken;  // the launches' arguments, in order
};

// Sends all of `data` unless the instance hangs up or `stop` is set.
bool send_all(int fd, std::string_view data, const std::atomic<bool>& stop) {
  while (!data.empty() && !stop) {
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, 100);
    } else {
      return false;
    }
  }
  return data.empty();
}

// What the peer hears once it is done writing: the answer, "" for a hang-up, "none" for silence.
std::string behave(int fd, const Conduct& conduct, const std::atomic<bool>& stop) {
  if (send_all(fd, conduct.first, stop)) {
    if (conduct.whole) shutdown(fd, SHUT_WR);
    while (!conduct.more.empty() && send_all(fd, conduct.more, stop))
      std::this_thread::sleep_for(conduct.pause);
  }
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 10000) != 1) return "none";
  char answer = 0;
  return read(fd, &answer, 1) == 1 ? std::string(1, answer) : "";
}

TEST_F(SingleInstanceGuard, APeerThatHoldsItsConnectionDoesNotStopTheNextLaunch) {
  auto first = launch({"prog"});
  ASSERT_TRUE(first) << first.error().text;
  driver = std::move(*first);
  const std::string part = R"({"args":["prog","held"],"cwd":"/")";
  const std::string over_limit =
      encode_launch_message({{"prog", std::string(MAX_LAUNCH_MESSAGE_BYTES, 'x')}, "/"});
  const std::vector<std::string> later = {"prog", "mailto:a@example.com"};
  const Conduct conducts[] = {
      {"stalls after a part", part, false, "", {}, "", {later}},
      {"trickles a byte at a time", part, false, "x", std::chrono::milliseconds(100), "", {later}},
      {"writes without end", part, false, std::string(65536, 'x'), {}, "", {later}},
      // Past the read limit but whole: the launch arrives without arguments and is answered.
      {"writes a launch past the limit", over_limit, true, "", {}, "y", {{}, later}},
  };
  for (const auto& conduct : conducts) {
    launches.clear();
    const int peer = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = socket_address();
    ASSERT_EQ(connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::atomic<bool> stop = false;
    std::string heard;
    std::thread behaving([&] { heard = behave(peer, conduct, stop); });

    EXPECT_EQ(later_launch(later), 0) << conduct.name;
    std::vector<std::vector<std::string>> taken;
    for (const auto& launch : launches) taken.push_back(launch.args);
    EXPECT_EQ(taken, conduct.taken) << conduct.name << ": not taken while the peer held on";
    stop = true;
    behaving.join();
    EXPECT_EQ(heard, conduct.heard) << conduct.name;
    close(peer);
    driver->run_until_idle();
    EXPECT_EQ(launches.size(), conduct.taken.size()) << conduct.name;
  }
}

// Launches that start together with no instance running: one goes on as the first, the other
// hands its launch over to it.
TEST_F(SingleInstanceGuard, OfTwoLaunchesAtTheSameMomentOneTakesTheOthers) {
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    if (children[i] != 0) continue;
    close(gate[1]);
    char released;
    (void)!read(gate[0], &released, 1);  // end of stream: both go at once
    const std::string link = "mailto:" + std::to_string(i) + "@example.com";
    const std::string other = "mailto:" + std::to_string(1 - i) + "@example.com";
    auto started = launch({"prog", link});  // ends the process with 0 on a hand-over
    if (!started) std::_Exit(4);
    driver = std::move(*started);
    wait_for_launches(1);
    const bool took_other =
        launches.size() == 1 && launches[0].args == std::vector<std::string>{"prog", other};
    driver.reset();
    std::_Exit(took_other ? 3 : 5);
  }
  close(gate[0]);
  close(gate[1]);
  std::vector<int> statuses;
  for (const pid_t child : children) {
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  std::ranges::sort(statuses);
  EXPECT_EQ(statuses, (std::vector<int>{0, 3})) << "0: handed over, 3: took the other's launch";
}

// An instance whose socket name was taken over while it ran, as when its socket was removed and
// a newer instance started, leaves the newer one's socket in place as it ends.
TEST_F(SingleInstanceGuard, AnEndingInstanceLeavesANewerInstancesSocket) {
  auto first = launch({"prog"});
  ASSERT_TRUE(first) << first.error().text;
  driver = std::move(*first);
  ASSERT_TRUE(fs::remove(socket_path()));
  const int newer = listen_as_another_instance();

  driver.reset();
  ASSERT_TRUE(fs::is_socket(socket_path()));
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = socket_address();
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << "the newer instance cannot be reached: " << std::strerror(errno);
  close(fd);
  close(newer);
}

TEST_F(SingleInstanceGuard, IgnoresHandOversThatAreNotLaunchMessages) {
  auto first = launch({"prog"});
  ASSERT_TRUE(first) << first.error().text;
  driver = std::move(*first);

  for (const std::string text :
       {"", "not json", R"(["prog"])", R"({"args":["prog"]})", R"({"args":[1],"cwd":"/"})",
        R"({"args":["prog"],"cwd":"/","more":1})", R"({"args":"prog","cwd":"/"})"})
    send_raw(text);
  send_raw(R"({"args":["prog","x"],"cwd":"/home"})");
  wait_for_launches(1);
  driver->run_until_idle();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"prog", "x"}));
  EXPECT_EQ(launches[0].working_folder, "/home");
}

TEST_F(SingleInstanceGuard, IgnoresHandOversFromOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run as root to connect as another user";
  auto first = launch({"prog"});
  ASSERT_TRUE(first) << first.error().text;
  driver = std::move(*first);
  // Open the way for another user, as a careless set-up might.
  ASSERT_EQ(chmod(runtime_folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(socket_path().c_str(), 0777), 0);

  // Everything the child needs is made before the fork: it may not allocate.
  const sockaddr_un address = socket_address();
  const std::string text = R"({"args":["prog","from another user"],"cwd":"/"})";
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(3);
    // The instance may hang up before all of it is written: that is the refusal.
    (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    close(fd);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the other user could not connect: status " << status;

  send_raw(R"({"args":["prog","from this user"],"cwd":"/"})");
  wait_for_launches(1);
  driver->run_until_idle();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"prog", "from this user"}));
}

TEST_F(SingleInstanceGuard, ReplacesASocketLeftBehind) {
  // A socket file nobody listens on, as a crashed instance leaves it.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = socket_address();
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);

  auto first = launch({"prog"});
  ASSERT_TRUE(first) << first.error().text;
  driver = std::move(*first);
  send_raw(R"({"args":["prog"],"cwd":"/"})");
  wait_for_launches(1);
  EXPECT_EQ(launches.size(), 1u);
}

TEST_F(SingleInstanceGuard, WithoutRuntimeFolderUsesAPrivateFolderUnderTmp) {
  unsetenv("XDG_RUNTIME_DIR");
  identifier = "org.example.guard-" + std::to_string(getpid());
  const fs::path folder = "/tmp/" + identifier + "-" + std::to_string(getuid());
  fs::remove_all(folder);

  {
    auto first = launch({"prog"});
    ASSERT_TRUE(first) << first.error().text;
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_socket(folder / (identifier + ".sock")));
  }

  // A folder others may enter is not used.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  auto refused = launch({"prog"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("not a private folder"), std::string::npos)
      << refused.error().text;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace framework
