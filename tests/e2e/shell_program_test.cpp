// The shell program itself under the test display: started on the test build's loopback origin,
// where this test serves a small web app that reports what its page sees.

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "origin_server.hpp"
#include "program_display.hpp"

namespace {

using e2e::Display;
using e2e::Program;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the page reports: "load" once per document, "popstate" for each history change it sees.
struct Report {
  std::string kind;
  std::string path;  // pathname and query
  int history_length = 0;
  int width = 0, height = 0;
  int refused = 0;  // the page's pushState calls refused with a SecurityError so far
};

// The page sends its reports one after the other, so that they arrive in the order it saw them.
// `on_load` runs before the page reports its load.
std::string reporting_page(const std::string& on_load = "") {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title> </title>
</head><body><div id="root">Stub web app</div><script>
let refused = 0;
history.pushState = function (...args) {
  try {
    return History.prototype.pushState.apply(this, args);
  } catch (error) {
    if (error.name === 'SecurityError') ++refused;
    throw error;
  }
};
let sent = Promise.resolve();
const report = (kind) => {
  const body = JSON.stringify({kind, path: location.pathname + location.search,
    historyLength: history.length, width: innerWidth, height: innerHeight, refused});
  sent = sent.then(() => fetch('/report', {method: 'POST', body})).catch(() => {});
};
)" + on_load +
         R"(
report('load');
addEventListener('popstate', () => report('popstate'));
</script></body></html>)";
}

class ReportingWebApp {
 public:
  explicit ReportingWebApp(std::string page = reporting_page()) : page_(std::move(page)) {
    server_.routes().Get(".*", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.set_content(page_, "text/html");
    });
    // What the page sees of its frames and of its own attempts to leave, apart from its loads.
    server_.routes().Post(
        "/frame-report", [this](const httplib::Request& request, httplib::Response&) {
          std::lock_guard lock(mutex_);
          frame_reports_.push_back(nlohmann::json::parse(request.body, nullptr, false));
          changed_.notify_all();
        });
    server_.routes().Post("/report", [this](const httplib::Request& request, httplib::Response&) {
      const auto value = nlohmann::json::parse(request.body, nullptr, false);
      if (!value.is_object()) return;
      std::lock_guard lock(mutex_);
      reports_.push_back({value.value("kind", ""), value.value("path", ""),
                          value.value("historyLength", 0), value.value("width", 0),
                          value.value("height", 0), value.value("refused", 0)});
      changed_.notify_all();
    });
    bound_ = server_.start();
  }
  bool bound() const { return bound_; }
  // The page served from now on.
  void serve(std::string page) {
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
  }

  // The report at `index` in arrival order, waiting for it.
  std::optional<Report> report(std::size_t index, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return reports_.size() > index; }))
      return std::nullopt;
    return reports_[index];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return reports_.size();
  }
  // The first report to /frame-report whose "kind" is `kind`, waiting for it.
  std::optional<nlohmann::json> frame_report(const std::string& kind,
                                             std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& report : frame_reports_)
        if (report.is_object() && report.value("kind", "") == kind) found = report;
      return found.has_value();
    });
    return found;
  }

 private:
  std::string page_;
  std::vector<nlohmann::json> frame_reports_;
  bool bound_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
  e2e::OriginServer server_;
};

// A site of another loopback origin: a page to frame, and a log of every path asked for.
class OtherSite {
 public:
  OtherSite() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(request.path);
      }
      response.set_content(
          "<!doctype html><script>parent.postMessage({kind: 'frame', "
          "invoke: typeof window.__FRAMEWORK_INTERNALS__}, '*');</script>",
          "text/html");
    });
    server_.Post(".*", [this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      paths_.push_back(request.path);
    });
    serving_.start(server_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(serving_.port()); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
  httplib::Server server_;
  test_loopback::ServingThread serving_;
};

// The web app's page for the frame test: it frames the other site, passes on what the frame
// reports, then tries to move its top document there by a link, by location and by a form's
// POST, asks for a new window there, and reports where it is afterwards.
std::string leaving_page(const std::string& other) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>app</title></head><body>
<a id="link" href=")" +
         other + R"(/top-link">away</a>
<form id="form" method="post" action=")" +
         other + R"(/top-form"><input name="secret" value="body"></form>
<script>
const report = (data) => fetch('/frame-report', {method: 'POST', body: JSON.stringify(data)});
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
addEventListener('message', async (event) => {
  // Sent before leaving is tried: the engine stops a document's unsent loads when a navigation
  // of its top frame starts, even one the rules then refuse.
  await report({...event.data, origin: event.origin});
  document.getElementById('link').click();
  await pause(500);
  location.href = ')" +
         other + R"(/top-location';
  await pause(500);
  document.getElementById('form').submit();
  await pause(500);
  window.open(')" +
         other + R"(/new-window');
  await pause(1000);
  report({kind: 'stayed', href: location.href});
}, {once: true});
</script><iframe src=")" +
         other + R"(/frame.html"></iframe></body></html>)";
}

// A stand-in for the desktop's web browser: the default handler of web links in the XDG folders
// below `folder`, writing each link it gets as a line of `folder`/opened.
std::filesystem::path install_recording_browser(const std::filesystem::path& folder) {
  const auto applications = folder / "data" / "applications";
  std::filesystem::create_directories(applications);
  std::filesystem::create_directories(folder / "config");
  const auto opened = folder / "opened";
  std::ofstream(applications / "recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\n"
      << "Exec=/bin/sh -c 'echo \"$1\" >> " << opened.string() << "' recorder %u\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(folder / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
      << "x-scheme-handler/https=recorder.desktop\n";
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  return opened;
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One end of a connection to a local socket, closed when it goes.
class LocalConnection {
 public:
  LocalConnection() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~LocalConnection() {
    if (fd_ >= 0) close(fd_);
  }
  LocalConnection(const LocalConnection&) = delete;
  LocalConnection& operator=(const LocalConnection&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Hands `args` to the running instance listening at `socket` as a later launch of the program
// does, and gives its one-byte answer ('y': taken), or none when it did not answer.
std::optional<char> hand_over(const std::filesystem::path& socket,
                              const std::vector<std::string>& args) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const std::string message = nlohmann::json{{"args", args}, {"cwd", "/"}}.dump();
  const LocalConnection connection;
  const int fd = connection.get();
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      send(fd, message.data(), message.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(message.size()) ||
      shutdown(fd, SHUT_WR) != 0)
    return std::nullopt;
  pollfd ready{fd, POLLIN, 0};
  char answer = 0;
  if (poll(&ready, 1, 30'000) != 1 || read(fd, &answer, 1) != 1) return std::nullopt;
  return answer;
}

// A private runtime folder for the program's single-instance socket, the web app on the build's
// development origin, and the display.
class ShellProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(mkdtemp(folder), nullptr);
    setenv("XDG_RUNTIME_DIR", folder, 1);
    temporary = std::filesystem::path(folder) / "tmp";
    std::filesystem::create_directory(temporary);
    setenv("TMPDIR", temporary.c_str(), 1);
    ASSERT_TRUE(web_app.bound()) << "port " << e2e::dev_origin_port() << " is taken";
    ASSERT_TRUE(display.open()) << "no display";
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    std::filesystem::remove_all(folder);
  }

  // Starts the program and waits for its web app and its window.
  void start() {
    first.emplace(std::vector<std::string>{}, errors());
    loaded = web_app.report(0);
    ASSERT_TRUE(loaded) << "the web app never loaded";
    // The page's title is blank, so the window keeps the product's name.
    window = display.find("Pelmor");
    ASSERT_TRUE(window) << "no window titled Pelmor";
  }

  // Until the web app has finished loading only the latest link waits, so that a first link
  // that reaches the page shows that it is ready for every later one.
  void wait_until_ready() {
    ASSERT_EQ(hand_over(instance_socket(), {"pelmor", "mailto:ready@example.com"}), 'y');
    const auto routed = web_app.report(1);
    ASSERT_TRUE(routed) << "the first link never reached the page";
    ASSERT_EQ(routed->path, "/compose/?mailto=mailto%3Aready%40example%2Ecom");
  }

  // The running instance's standard error.
  std::filesystem::path errors() const { return std::filesystem::path(folder) / "stderr"; }
  // Its lines on standard error that say `what`, once there are at least `count`.
  std::vector<std::string> error_lines(std::string_view what, std::size_t count = 0) {
    std::vector<std::string> found;
    const auto deadline = Clock::now() + 30s;
    do {
      found = lines_of(errors());
      std::erase_if(found, [&](const std::string& line) { return !line.contains(what); });
      if (found.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return found;
  }

  // Where the running instance takes later launches.
  std::filesystem::path instance_socket() const {
    return std::filesystem::path(folder) / "com.pelmor.mail.sock";
  }

  char folder[32] = "/tmp/pelmor-e2e-XXXXXX";
  std::filesystem::path temporary;  // the programs' TMPDIR
  ReportingWebApp web_app;
  Display display;
  std::optional<Program> first;
  std::optional<Report> loaded;
  std::optional<Window> window;
};

TEST_F(ShellProgram, RunsTheWebAppRoutesLaterLaunchesAndEndsWithTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(loaded->kind, "load");
  EXPECT_EQ(loaded->path, "/");
  EXPECT_EQ(loaded->width, 1280);
  EXPECT_EQ(loaded->height, 840);

  // The menu bar sits above the page, outside its 1280 x 840.
  const auto [width, height] = display.size(*window);
  EXPECT_EQ(width, 1280);
  EXPECT_GT(height, 840);
  EXPECT_EQ(display.pixel(*window, 4, height - 4), 0xf2f0ebul);

  // Two arguments carry no link; the next launch's link is the first route the page sees.
  EXPECT_EQ(Program({"mailto:b@example.com", "mailto:c@example.com"}).wait(30s), 0);
  display.focus_root();
  EXPECT_EQ(Program({"mailto:a@example.com"}).wait(30s), 0);
  const auto routed = web_app.report(1);
  ASSERT_TRUE(routed) << "the link never reached the page";
  EXPECT_EQ(routed->kind, "popstate");  // a history entry in the same document, no reload
  EXPECT_EQ(routed->path, "/compose/?mailto=mailto%3Aa%40example%2Ecom");
  EXPECT_EQ(routed->history_length, loaded->history_length + 1);
  EXPECT_TRUE(display.focused(*window)) << "the window was not brought forward";
  EXPECT_EQ(first->wait(0ms), std::nullopt);

  display.request_close(*window);
  EXPECT_EQ(first->wait(30s), 0);
  EXPECT_EQ(web_app.count(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "the program left temporary files";
}

TEST_F(ShellProgram, TheMenuRoutesSettingsAndOpensAnAboutWindowThatClosesAlone) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(display.focus(*window));

  // Ctrl+Comma: the settings page comes into the loaded app as a history entry.
  display.type(XK_comma, XK_Control_L);
  const auto routed = web_app.report(1);
  ASSERT_TRUE(routed) << "Settings never reached the page";
  EXPECT_EQ(routed->kind, "popstate");
  EXPECT_EQ(routed->path, "/settings");
  EXPECT_TRUE(display.focused(*window));

  // F10 opens the menu bar at its first menu; Left wraps round to Help, whose third item is the
  // shell's About.
  display.type(XK_F10);
  display.type(XK_Left);
  for (int i = 0; i < 3; ++i) display.type(XK_Down);
  display.type(XK_Return);
  const auto about = display.find("About Pelmor for Windows");
  ASSERT_TRUE(about) << "no About window";
  EXPECT_EQ(display.size(*about), std::make_pair(360, 480));

  display.request_close(*about);
  const auto deadline = Clock::now() + 30s;
  while (display.find("About Pelmor for Windows", 0ms) && Clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(display.find("About Pelmor for Windows", 0ms)) << "the About window stayed";
  EXPECT_EQ(first->wait(500ms), std::nullopt) << "closing the About window ended the program";
  EXPECT_TRUE(display.find("Pelmor", 0ms));

  display.request_close(*window);
  EXPECT_EQ(first->wait(30s), 0);
}

// Two programs started together, each with a link: one becomes the running instance, the other
// hands its link over while the first may still be starting. The later link is the one the user
// asked for last, so it is the one that reaches the page.
TEST_F(ShellProgram, ALaunchDuringStartUpKeepsItsLink) {
  const std::vector<std::string> links = {"mailto:one@example.com", "mailto:two@example.com"};
  const std::vector<std::string> paths = {"/compose/?mailto=mailto%3Aone%40example%2Ecom",
                                          "/compose/?mailto=mailto%3Atwo%40example%2Ecom"};
  std::vector<std::unique_ptr<Program>> programs;
  for (const auto& link : links) programs.push_back(std::make_unique<Program>(std::vector{link}));

  // The one that handed its launch over ends with 0; the other runs on.
  std::optional<std::size_t> handed_over;
  const auto deadline = Clock::now() + 30s;
  while (!handed_over && Clock::now() < deadline) {
    for (std::size_t i = 0; i < programs.size() && !handed_over; ++i) {
      if (const auto code = programs[i]->wait(0ms)) {
        EXPECT_EQ(*code, 0);
        handed_over = i;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(handed_over) << "neither launch handed over to the other";
  const std::size_t running = 1 - *handed_over;
  EXPECT_EQ(programs[running]->wait(0ms), std::nullopt);

  // The running instance's own link may come first when the page was quicker than the hand-over.
  std::optional<Report> routed;
  for (std::size_t index = 0; !routed || routed->path != paths[*handed_over]; ++index) {
    routed = web_app.report(index);
    ASSERT_TRUE(routed) << "the handed-over link never reached the page";
    if (routed->kind == "popstate" && routed->path != paths[*handed_over]) {
      EXPECT_EQ(routed->path, paths[running]);
    }
  }
  EXPECT_EQ(routed->kind, "popstate");

  window = display.find("Pelmor");
  ASSERT_TRUE(window) << "no window titled Pelmor";
  display.request_close(*window);
  EXPECT_EQ(programs[running]->wait(30s), 0);
}

// The engine takes at most 100 history entries in 10 s from a document. Every launch that the
// running instance took still reaches the page, once and in order, without a reload.
TEST_F(ShellProgram, LaunchesPastTheEnginesHistoryBudgetAllArriveOnceInOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto link_of = [](int i) { return "mailto:r" + std::to_string(i) + "@example.com"; };
  const auto path_of = [](int i) {
    return "/compose/?mailto=mailto%3Ar" + std::to_string(i) + "%40example%2Ecom";
  };
  ASSERT_NO_FATAL_FAILURE(wait_until_ready());
  constexpr int LAUNCHES = 150;
  for (int i = 0; i < LAUNCHES; ++i)
    ASSERT_EQ(hand_over(instance_socket(), {"pelmor", link_of(i)}), 'y') << "launch " << i;
  for (int i = 0; i < LAUNCHES; ++i) {
    const auto routed = web_app.report(2 + i);
    ASSERT_TRUE(routed) << "link " << i << " never reached the page";
    ASSERT_EQ(routed->kind, "popstate") << "link " << i;
    ASSERT_EQ(routed->path, path_of(i));
  }
  EXPECT_GT(web_app.report(1 + LAUNCHES)->refused, 0) << "the engine never refused an entry";

  // One more: nothing arrived twice before it.
  ASSERT_EQ(hand_over(instance_socket(), {"pelmor", link_of(LAUNCHES)}), 'y');
  const auto last = web_app.report(2 + LAUNCHES);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->path, path_of(LAUNCHES));

  display.request_close(*window);
  EXPECT_EQ(first->wait(30s), 0);
}

// The web app's own entries spend the same budget: a link that comes after it is spent waits
// until the engine takes it again.
TEST_F(ShellProgram, ALaunchArrivesAfterThePageSpentTheHistoryBudgetItself) {
  web_app.serve(reporting_page(
      "for (let i = 0; i <= 100; ++i) try { history.pushState(null, '', '/spent'); } catch {}"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(loaded->refused, 1) << "the page did not spend the budget";

  ASSERT_EQ(hand_over(instance_socket(), {"pelmor", "mailto:a@example.com"}), 'y');
  const auto routed = web_app.report(1);
  ASSERT_TRUE(routed) << "the link never reached the page";
  EXPECT_EQ(routed->kind, "popstate");  // no reload
  EXPECT_EQ(routed->path, "/compose/?mailto=mailto%3Aa%40example%2Ecom");
  EXPECT_GT(routed->refused, 1) << "the link was never refused";

  display.request_close(*window);
  EXPECT_EQ(first->wait(30s), 0);
  EXPECT_EQ(web_app.count(), 2u);
}

// A route that the page's own history or events refuse is dropped, however they fail, unless
// it is the engine's refusal of the budget (which waits, for at most the budget's window); the
// routes behind it still arrive.
struct RouteTrouble {
  const char* name;
  const char* page;  // a script of the page that makes the routes before the last fail
  std::vector<std::string> links;  // handed over in order once the app is ready
  bool waits;                      // whether a route waited for the engine meanwhile
};
void PrintTo(const RouteTrouble& trouble, std::ostream* out) {
  *out << trouble.name;
}

class RouteTroubles : public ShellProgram, public ::testing::WithParamInterface<RouteTrouble> {};

TEST_P(RouteTroubles, DoNotHoldBackTheNextRoute) {
  web_app.serve(reporting_page(GetParam().page));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_until_ready());
  for (const auto& link : GetParam().links)
    ASSERT_EQ(hand_over(instance_socket(), {"pelmor", link}), 'y') << link;
  const auto routed = web_app.report(2);
  ASSERT_TRUE(routed) << "the last link never reached the page";
  EXPECT_EQ(routed->kind, "popstate");
  EXPECT_EQ(routed->path, "/compose/?mailto=mailto%3Aafter%40example%2Ecom");
  if (GetParam().waits) {
    EXPECT_GT(routed->refused, 1) << "no route waited for the engine";
  }

  display.request_close(*window);
  EXPECT_EQ(first->wait(30s), 0);
  EXPECT_EQ(web_app.count(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RouteTroubles,
    ::testing::Values(
        // A page's error, and a refusal that outlasts the budget's window.
        RouteTrouble{"errors",
                     R"(
const take = History.prototype.pushState;
History.prototype.pushState = function (state, title, url) {
  if (url.includes('broken')) throw new TypeError('broken');
  if (url.includes('forbidden')) throw new DOMException('forbidden', 'SecurityError');
  return take.call(this, state, title, url);
};)",
                     {"mailto:broken@example.com", "mailto:forbidden@example.com",
                      "mailto:after@example.com"},
                     true},
        // What is thrown need not be an error at all; an object that only calls itself a
        // SecurityError is not the engine's refusal.
        RouteTrouble{"thrown_values",
                     R"(
const push = history.pushState;
const thrown = new Set();
history.pushState = function (state, title, url) {
  const values = {null: null, undefined: undefined, named: {name: 'SecurityError'}};
  for (const [mark, value] of Object.entries(values)) {
    if (url.includes(mark) && !thrown.has(mark)) {
      thrown.add(mark);
      throw value;
    }
  }
  return push.call(this, state, title, url);
};)",
                     {"mailto:null@example.com", "mailto:undefined@example.com",
                      "mailto:named@example.com", "mailto:after@example.com"},
                     false},
        // The page spends the history budget on the first link, so that the next two wait in
        // its queue together until the engine takes the first: the popstate of that one throws.
        RouteTrouble{"popstate_throws",
                     R"(
addEventListener('popstate', () => {
  if (!location.search.includes('ready')) return;
  for (let i = 0; i <= 100; ++i) {
    try { history.pushState(null, '', location.href); } catch { break; }
  }
});
const dispatch = dispatchEvent;
let thrown = false;
window.dispatchEvent = function (event) {
  if (location.search.includes('dispatch') && !thrown) {
    thrown = true;
    throw new Error('dispatch');
  }
  return dispatch.call(window, event);
};)",
                     {"mailto:dispatch@example.com", "mailto:after@example.com"},
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine's web process of the main window ends under it, as a crash or the system's
// out-of-memory killer would end it: the app comes back by itself where it was, and a link
// launched meanwhile reaches it once. A second loss soon after is survived too.
TEST_F(ShellProgram, TheWebAppComesBackWhereItWasWhenItsProcessIsLost) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_until_ready());
  const std::string ready_path = "/compose/?mailto=mailto%3Aready%40example%2Ecom";
  const auto kill_web_processes = [&] {
    const auto processes = e2e::web_processes_of(first->pid());
    ASSERT_FALSE(processes.empty()) << "no web process";
    for (const pid_t pid : processes) kill(pid, SIGKILL);
  };

  std::size_t next = 2;  // the next report's index
  const auto link_of = [](std::size_t i) {
    return "mailto:l" + std::to_string(i) + "@example.com";
  };
  const auto path_of = [](std::size_t i) {
    return "/compose/?mailto=mailto%3Al" + std::to_string(i) + "%40example%2Ecom";
  };
  std::string where = ready_path;
  for (std::size_t loss = 1; loss <= 2; ++loss) {
    SCOPED_TRACE("loss " + std::to_string(loss));
    ASSERT_NO_FATAL_FAILURE(kill_web_processes());
    const auto reported = error_lines("lost its page", loss);
    ASSERT_EQ(reported.size(), loss) << "the loss was not reported";
    EXPECT_EQ(reported.back(),
              "pelmor: the window \"main\" lost its page: the web process crashed");
    ASSERT_EQ(hand_over(instance_socket(), {"pelmor", link_of(loss)}), 'y');

    const auto reloaded = web_app.report(next++);
    ASSERT_TRUE(reloaded) << "the web app never came back";
    EXPECT_EQ(reloaded->kind, "load");
    EXPECT_EQ(reloaded->path, where);
    const auto routed = web_app.report(next++);
    ASSERT_TRUE(routed) << "the link never reached the page";
    EXPECT_EQ(routed->kind, "popstate");
    EXPECT_EQ(routed->path, path_of(loss));
    where = path_of(loss);
  }

  display.request_close(*window);
  EXPECT_EQ(first->wait(30s), 0);
  EXPECT_EQ(web_app.count(), next) << "a link arrived twice";
  EXPECT_EQ(error_lines("lost its page").size(), 2u);
}

TEST(ShellProgramFrames, OfOtherOriginsLoadWhileTheTopDocumentStaysOnTheWebApp) {
  char folder[] = "/tmp/pelmor-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("XDG_RUNTIME_DIR", folder, 1);
  const auto opened = install_recording_browser(folder);
  OtherSite other;
  ReportingWebApp web_app(leaving_page(other.origin()));
  ASSERT_TRUE(web_app.bound()) << "port " << e2e::dev_origin_port() << " is taken";
  Display display;
  ASSERT_TRUE(display.open()) << "no display";

  Program program({});
  const auto frame = web_app.frame_report("frame");
  ASSERT_TRUE(frame) << "the frame never reported";
  EXPECT_EQ((*frame)["origin"], other.origin());
  EXPECT_EQ((*frame)["invoke"], "undefined");  // no command channel in frames

  const auto stayed = web_app.frame_report("stayed");
  ASSERT_TRUE(stayed) << "the page did not stay";
  EXPECT_EQ((*stayed)["href"], std::string(PELMOR_DEV_ORIGIN) + "/");
  // The refused moves never reached the other site; the new window went to the browser.
  const auto deadline = Clock::now() + 20s;
  while (lines_of(opened).empty() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lines_of(opened), std::vector<std::string>{other.origin() + "/new-window"});
  EXPECT_EQ(other.paths(), std::vector<std::string>{"/frame.html"});

  const auto window = display.find("app");
  ASSERT_TRUE(window);
  display.request_close(*window);
  EXPECT_EQ(program.wait(30s), 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
