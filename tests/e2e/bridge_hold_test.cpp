// The bridge script's loading hold in the real engine: the loading screen stays
// over the app's page until the app shows text, or for fifteen seconds at most.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "bridge_fixture.hpp"

namespace e2e {
namespace {

// Notes, from the page's own first script, whether the screen was up at that
// point and when it started to leave; `release` runs 1500 ms after the load
// event.
std::string hold_page(const std::string& root, const std::string& release) {
  return "<!doctype html><html><head><title>app</title><script>"
         "window.__hold = {screenAtStart: "
         "document.getElementsByTagName('pelmor-splash').length,"
         "                 leaving: null, load: null, released: null};"
         "new MutationObserver(() => {"
         "  const screen = document.querySelector('pelmor-splash');"
         "  if (__hold.leaving === null && (!screen || "
         "screen.hasAttribute('data-leaving')))"
         "    __hold.leaving = performance.now();"
         "}).observe(document.documentElement, {subtree: true, childList: "
         "true, attributes: true});"
         "addEventListener('load', () => {"
         "  __hold.load = performance.now();"
         "  setTimeout(() => { (() => {" +
         release +
         "})(); __hold.released = performance.now(); }, 1500);"
         "});"
         "</script></head><body>" +
         root + "</body></html>";
}

struct HoldCase : Case {
  const char* body;     // the page's body
  const char* release;  // what lets the hold end, as JavaScript; "" when nothing
                        // holds it
};

// The screen leaves within two checks 150 ms apart, the font wait and two frames of what lets it
// go; a screen that missed it would stay until the fifteen-second cap. Half of that tells the two
// apart on a machine as busy as it gets.
constexpr double SOON = 7500;

class BridgeHold : public BridgeTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(BridgeHold, KeepsTheScreenUntilTheAppShowsText) {
  const bool holds = *GetParam().release != '\0';
  auto window = fresh_page(std::string("/hold-") + GetParam().name + ".html",
                           hold_page(GetParam().body, GetParam().release));
  ASSERT_TRUE(
      wait_until([&] { return js(window, "return __hold.leaving !== null;") == true; }, 10s));
  auto hold = js(window, "return __hold;");
  EXPECT_EQ(hold["screenAtStart"], 1);
  const double leaving = hold["leaving"];
  if (holds) {
    ASSERT_TRUE(hold["released"].is_number()) << hold.dump();
    const double released = hold["released"];
    EXPECT_GT(leaving, released) << hold.dump();
    EXPECT_LT(leaving - released, SOON) << hold.dump();
  } else {
    EXPECT_LT(leaving - hold["load"].get<double>(), SOON) << hold.dump();
  }
}

std::string blank_spans(int count) {
  std::string spans;
  for (int i = 0; i < count; ++i) spans += "<span> </span>";
  return spans;
}

const std::string BLANKS_400_THEN_TEXT =
    "<div id='root'>" + blank_spans(400) + "<p>Inbox</p></div>";
const std::string BLANKS_399_THEN_TEXT =
    "<div id='root'>" + blank_spans(399) + "<p>Inbox</p></div>";

INSTANTIATE_TEST_SUITE_P(
    Pages, BridgeHold,
    ::testing::Values(HoldCase{"VisibleText", "<div id='root'><p>Inbox</p></div>", ""},
                      HoldCase{"NoAppRoot", "<p>Something went wrong</p>", ""},
                      HoldCase{"LoadingClassOnTheRootItself",
                               "<div id='root' class='loading'><p>Inbox</p></div>", ""},
                      HoldCase{"TextOutsideOnTheLeft",
                               "<div id='root'><p style='position:absolute; left:-500px; "
                               "top:10px'>Inbox</p>"
                               "</div>",
                               ""},
                      HoldCase{"BusyMarker",
                               "<div id='root'><p>Inbox</p><div id='m' "
                               "aria-busy='true'></div></div>",
                               "document.getElementById('m').remove();"},
                      HoldCase{"LoadingMarker",
                               "<div id='root'><p>Inbox</p><div id='m' "
                               "class='loading'></div></div>",
                               "document.getElementById('m').remove();"},
                      HoldCase{"MailPendingMarker",
                               "<div id='root'><p>Inbox</p><span id='m' "
                               "class='mail-pending'></span></div>",
                               "document.getElementById('m').remove();"},
                      HoldCase{"NoTextYet", "<div id='root'><div></div></div>",
                               "document.getElementById('root').firstChild.textContent = "
                               "'Inbox';"},
                      HoldCase{"TooNarrowBoxes",
                               "<div id='root'><span id='t' style='display:inline-block; "
                               "width:3px; "
                               "height:20px; overflow:hidden'>Inbox</span></div>",
                               "document.getElementById('t').style.width = '40px';"},
                      HoldCase{"TooLowBoxes",
                               "<div id='root'><span id='t' style='display:inline-block; "
                               "width:40px; "
                               "height:3px; overflow:hidden'>Inbox</span></div>",
                               "document.getElementById('t').style.height = '20px';"},
                      HoldCase{"AboveTheViewport",
                               "<div id='root'><p id='t' style='position:absolute; "
                               "top:-100px'>Inbox</p></div>",
                               "document.getElementById('t').style.top = '10px';"},
                      HoldCase{"BelowTheViewport",
                               "<div id='root'><p id='t' style='position:absolute; "
                               "top:5000px'>Inbox</p></div>",
                               "document.getElementById('t').style.top = '10px';"},
                      HoldCase{"HiddenByVisibility",
                               "<div id='root'><p id='t' "
                               "style='visibility:hidden'>Inbox</p></div>",
                               "document.getElementById('t').style.visibility = 'visible';"},
                      HoldCase{"TransparentParent",
                               "<div id='root'><div id='t' "
                               "style='opacity:0'><p>Inbox</p></div></div>",
                               "document.getElementById('t').style.opacity = '1';"},
                      HoldCase{"BlankTextNodesCountTowardsTheLimit", BLANKS_400_THEN_TEXT.c_str(),
                               "document.getElementById('root').prepend('Inbox');"},
                      HoldCase{"TextJustWithinTheLimit", BLANKS_399_THEN_TEXT.c_str(), ""},
                      // The check asks the root for markers once; answering alternately makes
                      // every other check fail, so no two good checks ever come in a row.
                      HoldCase{"ABadCheckStartsTheCountAgain",
                               "<div id='root'><p>Inbox</p></div><script>"
                               "const root = document.getElementById('root'); let flip = false;"
                               "root.querySelector = function (s) { flip = !flip;"
                               "  return flip ? null : Element.prototype.querySelector.call(this, "
                               "s) || this; };"
                               "</script>",
                               "delete document.getElementById('root').querySelector;"}),
    case_name);

// A loopback port whose connections wait unanswered in its queue until
// `answer_now`.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot open a silent loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // Answers every waiting connection with "not found".
  void answer_now() {
    static constexpr char NOT_FOUND[] =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: "
        "close\r\n\r\n";
    for (int connection; (connection = accept(fd_, nullptr, nullptr)) >= 0;) {
      (void)!write(connection, NOT_FOUND, sizeof NOT_FOUND - 1);
      ::close(connection);
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(BridgeTest, TheHoldEndsAfterFifteenSecondsWhatever) {
  SilentServer silent;
  // One page never stops showing a loading marker; the other has its load event
  // only after the cap, and must run no checks once it comes.
  auto never = open_app(
      "/never.html", hold_page("<div id='root'><p>Inbox</p><p aria-busy='true'>…</p></div>", ""));
  web->serve_html("/late.html",
                  hold_page("<div id='root'><p>Inbox</p></div><script>"
                            "window.__checks = 0; const root = document.getElementById('root');"
                            "root.querySelector = function (s) { __checks++;"
                            "  return Element.prototype.querySelector.call(this, s); };"
                            "</script><img src='http://127.0.0.1:" +
                                std::to_string(silent.port()) + "/never.png'>",
                            ""));
  auto late =
      open_url(framework::PageUrl::external(*support::parse_url(web->origin() + "/late.html")),
               init_script(web->origin()), false);
  ASSERT_TRUE(wait_until(
      [&] {
        return js(never, "return __hold.leaving !== null;") == true &&
               js(late,
                  "return typeof __hold === 'object' && __hold.leaving "
                  "!== null;") == true;
      },
      25s));
  // Until the image fails, the page has not loaded; a request the engine
  // repeats is answered too.
  ASSERT_TRUE(wait_until([&] {
    silent.answer_now();
    return js(late, "return __hold.load !== null;") == true;
  }));
  pause(600ms);
  for (const auto& window : {never, late}) {
    auto hold = js(window, "return __hold;");
    SCOPED_TRACE(hold.dump());
    const double leaving = hold["leaving"];
    EXPECT_GE(leaving, 15000);
    // The font wait of at most a second and two frames follow the cap.
    EXPECT_LT(leaving, 17500);
  }
  auto late_hold = js(late, "return {load: __hold.load, checks: __checks};");
  EXPECT_GT(late_hold["load"].get<double>(), 15000) << late_hold.dump();
  EXPECT_EQ(late_hold["checks"], 0);
}

// Runs before the initialization script, so it sees every timer the hold sets; notes when a
// timer callback runs and when the screen leaves the document.
constexpr const char* TIMER_WATCH = R"js(
(function () {
  const watch = window.__timers = {fired: [], gone: null};
  const setTimer = window.setTimeout;
  window.setTimeout = function (callback, delay) {
    const rest = Array.prototype.slice.call(arguments, 2);
    return setTimer.call(window, function () {
      watch.fired.push({delay: Number(delay) || 0, at: performance.now()});
      if (typeof callback === 'function') callback.apply(this, rest);
    }, delay);
  };
  new MutationObserver(function () {
    if (watch.gone === null && document.readyState === 'complete' &&
        !document.querySelector('pelmor-splash'))
      watch.gone = performance.now();
  }).observe(document, {subtree: true, childList: true});
})();
)js";

TEST_F(BridgeTest, NoTimerOfTheHoldFiresOnceTheScreenIsGone) {
  auto window =
      open_app("/quiet.html", "<!doctype html><title>app</title><div id='root'><p>Inbox</p></div>",
               std::string(TIMER_WATCH) + "\n" + init_script(web->origin()));
  ASSERT_TRUE(
      wait_until([&] { return js(window, "return __timers.gone !== null;") == true; }, 10s));
  // Longer than the font wait, the longest timer the hold sets once it ends.
  pause(1500ms);
  auto timers = js(window, "return __timers;");
  const double gone = timers["gone"];
  for (const auto& fired : timers["fired"])
    EXPECT_LE(fired["at"].get<double>(), gone) << timers.dump();
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  return e2e::run_bridge_tests(argc, argv);
}
