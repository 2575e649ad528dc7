#include "framework/services/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "framework/app.hpp"
#include "framework/detail/main_thread.hpp"
#include "framework/services/process_args.hpp"
#include "services/launch_message.hpp"
#include "services/runtime_folder.hpp"
#include "services/single_instance_guard.hpp"

namespace framework {
namespace {

// How long a connection may take, from its acceptance to the end of its launch, the part past
// the read limit included. A peer that stalls, trickles or never ends is dropped then, so that
// the launches queued behind it are served within their hand-over limit.
constexpr auto CONNECTION_LIMIT = std::chrono::milliseconds(2000);
// Between two tries while the running instance is ending.
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(50);
// The running instance's answers: the launch's callback has run, or it cannot run any more
// because the instance is ending. An instance of a version that does not answer just hangs up.
constexpr char TAKEN = 'y';
constexpr char ENDING = 'n';

std::string errno_text() {
  return std::strerror(errno);
}

// What is left until `deadline` as a poll time-out; 0 once it has passed.
int poll_time_left(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path))
    return fail("the socket path " + text + " is too long");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// False when the peer hung up, or did not take all of `data` by `deadline`.
bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      data.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    const int left = poll_time_left(deadline);
    if (left == 0) return false;
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, left) < 0 && errno != EINTR) return false;
  }
  return true;
}

// What a peer sent up to end of stream; past the limit its text is dropped and the rest read
// only to reach the end, so that the peer can hear the answer.
struct Received {
  std::string text;
  bool too_large = false;
};

// None when the peer has not ended by `deadline`, or the read fails.
std::optional<Received> read_message(int fd, std::chrono::steady_clock::time_point deadline) {
  Received received;
  char buffer[4096];
  while (true) {
    // Checked before each read as well: a peer that never stops writing is always ready.
    const int left = poll_time_left(deadline);
    if (left == 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, left);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return received;
    if (received.too_large) continue;
    received.text.append(buffer, static_cast<std::size_t>(got));
    if (received.text.size() > MAX_LAUNCH_MESSAGE_BYTES) {
      received.too_large = true;
      received.text = std::string();
    }
  }
}

bool peer_is_same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return length == sizeof peer && peer.uid == ::getuid();
}

std::string working_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

class SingleInstanceGuard final : public Plugin {
 public:
  SingleInstanceGuard(SecondLaunchCallback callback, std::optional<std::vector<std::string>> args,
                      std::chrono::milliseconds hand_over_limit)
      : callback_(std::move(callback)), args_(std::move(args)), hand_over_limit_(hand_over_limit) {}

  ~SingleInstanceGuard() override {
    if (listener_.joinable()) {
      const char stop = 0;
      (void)!::write(wake_write_.get(), &stop, 1);
      listener_.join();
    }
    // Only the socket this instance bound goes: a newer instance may have taken the name.
    struct stat info {};
    if (bound_ && ::lstat(socket_path_.c_str(), &info) == 0 && info.st_dev == bound_->st_dev &&
        info.st_ino == bound_->st_ino)
      ::unlink(socket_path_.c_str());
  }

  std::string_view name() const override { return "single-instance"; }

  Result<void> setup(const AppRef& app) override {
    const std::string& identifier = app_config(app).identifier;
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." ||
        identifier == "..")
      return fail("the identifier \"" + identifier + "\" cannot name a socket");
    auto folder = user_runtime_folder(identifier);
    if (!folder) return std::unexpected(folder.error());
    socket_path_ = *folder / (identifier + ".sock");
    auto address = socket_address(socket_path_);
    if (!address) return std::unexpected(address.error());

    // Launches that start together take turns: otherwise one could find the other's socket
    // bound but not yet listening, take it for a stale one and remove it.
    const std::string lock_path = (*folder / (identifier + ".lock")).string();
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail("cannot open " + lock_path + ": " + errno_text());
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return fail("cannot lock " + lock_path + ": " + errno_text());
    }

    auto handed_over = hand_over_to_running_instance(*address);
    if (!handed_over) return std::unexpected(handed_over.error());
    if (*handed_over) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return listen_for_launches(app, *address);
  }

 private:
  // True when another instance took the launch over: it answers once the launch's callback has
  // run. An instance that is ending says so (or drops the connection unaccepted); the launch then
  // tries again until that instance is gone, and goes on as the first. A launch written whole
  // that is not answered in time waits in a paused or busy instance, which takes it when it goes
  // on: it was handed over.
  Result<bool> hand_over_to_running_instance(const sockaddr_un& address) {
    LaunchMessage message;
    if (args_) {
      message.args = *args_;
    } else {
      auto args = process_args();
      if (!args) return std::unexpected(args.error());
      message.args = std::move(*args);
    }
    message.working_folder = working_folder();
    const std::string text = encode_launch_message(message);
    const auto deadline = std::chrono::steady_clock::now() + hand_over_limit_;
    for (;;) {
      Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!fd) return fail("cannot create a socket: " + errno_text());
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ENOENT) return false;
        if (errno == ECONNREFUSED) {
          // A socket left behind by an instance that ended without removing it.
          struct stat info {};
          if (::lstat(socket_path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
              info.st_uid == ::getuid())
            ::unlink(socket_path_.c_str());
          return false;
        }
        return fail("cannot reach " + socket_path_.string() + ": " + errno_text());
      }
      // A failed write is an instance that dropped the connection as it ended, or one that is
      // paused and cannot hold the whole launch: it never saw the launch.
      if (write_all(fd.get(), text, deadline)) {
        ::shutdown(fd.get(), SHUT_WR);
        if (!instance_is_ending(fd.get(), deadline)) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(RETRY_PAUSE);
    }
    return fail("the running instance at " + socket_path_.string() +
                " neither took the launch nor ended");
  }

  // True when the instance answered that it is ending, or dropped the connection unread. No
  // answer until `deadline` is a launch taken, as is a plain hang-up: trying again after it would
  // hand an instance that does not answer the same launch over and over.
  static bool instance_is_ending(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const int left = poll_time_left(deadline);
      if (left == 0) return false;
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, left);
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) return false;
      if (polled < 0) return true;
      char answer = 0;
      const ssize_t got = ::read(fd, &answer, 1);
      if (got < 0 && errno == EINTR) continue;
      return !(got == 0 || (got == 1 && answer == TAKEN));
    }
  }

  Result<void> listen_for_launches(const AppRef& app, const sockaddr_un& address) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail("cannot create a socket: " + errno_text());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return fail("cannot listen on " + socket_path_.string() + ": " + errno_text());
    struct stat info {};
    if (::lstat(socket_path_.c_str(), &info) == 0) bound_ = info;
    if (::listen(fd.get(), 16) != 0)
      return fail("cannot listen on " + socket_path_.string() + ": " + errno_text());
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return fail("cannot create a pipe: " + errno_text());
    Fd wake_read(wake[0]);
    wake_write_ = Fd(wake[1]);
    listen_fd_ = std::move(fd);
    listener_ = std::thread(
        [this, app, wake_read = std::move(wake_read)] { accept_launches(app, wake_read.get()); });
    return {};
  }

  void accept_launches(const AppRef& app, int wake_fd) {
    while (true) {
      pollfd ready[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0) return;
      if ((ready[0].revents & POLLIN) == 0) continue;
      Fd peer(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer || !peer_is_same_user(peer.get())) continue;
      const auto deadline = std::chrono::steady_clock::now() + CONNECTION_LIMIT;
      auto received = read_message(peer.get(), deadline);
      if (!received) continue;
      // A launch too large to read still is a launch: it arrives without arguments.
      auto message = received->too_large ? std::optional<LaunchMessage>(LaunchMessage{})
                                         : decode_launch_message(received->text);
      if (!message) continue;
      // Answered only once the callback has run: a launch queued as the loop ends would be lost
      // while the later launch had already gone.
      auto taken = detail::run_on_main_thread_and_wait(
          app, [&] { callback_(app, message->args, message->working_folder); });
      // The answer shares the deadline: nothing else was sent on the connection, so its one
      // byte goes out at once even when the callback took longer.
      (void)write_all(peer.get(), std::string_view(taken ? &TAKEN : &ENDING, 1), deadline);
    }
  }

  SecondLaunchCallback callback_;
  std::optional<std::vector<std::string>> args_;
  std::chrono::milliseconds hand_over_limit_;
  std::filesystem::path socket_path_;
  std::optional<struct stat> bound_;
  Fd listen_fd_;
  Fd wake_write_;
  std::thread listener_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondLaunchCallback second_launch_callback) {
  return std::make_unique<SingleInstanceGuard>(std::move(second_launch_callback), std::nullopt,
                                               detail::HAND_OVER_LIMIT);
}

std::unique_ptr<Plugin> single_instance_plugin(SecondLaunchCallback second_launch_callback,
                                               std::vector<std::string> args) {
  return std::make_unique<SingleInstanceGuard>(std::move(second_launch_callback), std::move(args),
                                               detail::HAND_OVER_LIMIT);
}

namespace detail {
std::unique_ptr<Plugin> single_instance_plugin(SecondLaunchCallback second_launch_callback,
                                               std::vector<std::string> args,
                                               std::chrono::milliseconds hand_over_limit) {
  return std::make_unique<SingleInstanceGuard>(std::move(second_launch_callback), std::move(args),
                                               hand_over_limit);
}
}  // namespace detail

}  // namespace framework
