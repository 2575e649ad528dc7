// The start page and the loading screen in the real engine, served from the shell's page store
// with its policy, as a release build serves them.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/app_origin.hpp"
#include "config/csp.hpp"
#include "config/local_pages.hpp"
#include "harness.hpp"
#include "shell_pages.hpp"

namespace e2e {
namespace {

// Counts the start page's reachability tests. Set before the application is built: service
// scripts run in every document ahead of the page's own.
constexpr const char* COUNT_FETCHES =
    "(() => { window.__fetches = 0; const realFetch = window.fetch;"
    "window.fetch = function () { window.__fetches++; return realFetch.apply(this, arguments); };"
    "})();";

// Stands in for the web app's origin where the start page's address asks for it: "?origin=answers"
// answers every test with 503, "?origin=hangs" never answers (until the test's abort).
constexpr const char* STAND_IN_ORIGIN =
    "(() => { const mode = new URLSearchParams(location.search).get('origin'); if (!mode) return;"
    "window.fetch = function (url, options) { window.__fetches++;"
    "  if (mode === 'answers') return Promise.resolve(new Response(null, {status: 503}));"
    "  return new Promise((resolve, reject) => options.signal.addEventListener('abort',"
    "    () => reject(new DOMException('aborted', 'AbortError')))); };"
    "})();";

// A page of the test's own with nothing but the loading screen, as the app's pages get it.
constexpr const char* SCREEN_PAGE =
    "<!doctype html><html><head><link rel=\"stylesheet\" href=\"index.css\">"
    "<link rel=\"stylesheet\" href=\"splash.css\"><script src=\"splash.js\"></script></head>"
    "<body></body></html>";
// Holds the mark in its resting pose and the bar's slider at its start, shown, so that a
// snapshot has fixed pixels.
constexpr const char* STILL_CSS =
    "pelmor-splash, pelmor-splash *, pelmor-splash *::after { animation: none !important;"
    " transition: none !important; } pelmor-splash .pelmor-splash-bar { opacity: 1 !important; }";

constexpr int WIDTH = 640;
constexpr int HEIGHT = 400;

class LocalPages : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    const auto csp = serve_shell_pages(setup());
    setup().local_pages["/screen.html"] = {
        SCREEN_PAGE, "text/html", {{"Content-Security-Policy", csp}}};
    setup().local_pages["/still.css"] = {STILL_CSS, "text/css", {}};
  }

  void TearDown() override {
    WindowTest::TearDown();
    prefer_dark(false);
  }

  // `inject`: the main window's way, the loading screen's script ahead of the page's own.
  framework::PageWindow open(const std::string& page, bool inject) {
    framework::PageWindowSpec spec;
    spec.label = "main";
    spec.url = framework::PageUrl::local(page);
    spec.inner_size = framework::LogicalSize{WIDTH, HEIGHT};
    if (inject) spec.init_script = std::string(pelmor::SPLASH_SCRIPT);
    return WindowTest::open(std::move(spec));
  }

  json js(const framework::PageWindow& window, const std::string& body) {
    auto result = run_js(window, body);
    EXPECT_TRUE(result) << (result ? "" : result.error().text);
    return result ? *result : json();
  }
};

TEST_F(LocalPages, StartPageShowsTheOfflineStateAndKeepsTrying) {
  // The web app's origin does not resolve here, so every test fails at once.
  auto window = open("index.html", true);
  ASSERT_TRUE(wait_until(
      [&] {
        auto seen = run_js(window, "return window.__fetches;");
        return seen && seen->is_number() && *seen >= 2;
      },
      60s));
  const auto seen = js(window, R"js(
    const screens = document.querySelectorAll("pelmor-splash");
    const status = screens[0].querySelector(".pelmor-splash-status");
    return {screens: screens.length, offline: screens[0].hasAttribute("data-offline"),
            label: screens[0].getAttribute("aria-label"),
            title: status.querySelector("strong").textContent, text: status.textContent,
            shown: getComputedStyle(status).display, bar: getComputedStyle(
              screens[0].querySelector(".pelmor-splash-bar")).display,
            href: location.href};)js");
  EXPECT_EQ(seen["screens"], 1);
  EXPECT_EQ(seen["offline"], true);
  EXPECT_EQ(seen["label"], "Pelmor is offline");
  EXPECT_EQ(seen["title"], "Pelmor is offline");
  EXPECT_EQ(seen["text"], "Pelmor is offlineCheck your connection. Trying again\u2026");
  EXPECT_EQ(seen["shown"], "block");
  EXPECT_EQ(seen["bar"], "none");
  EXPECT_EQ(seen["href"], "app://localhost/index.html");
}

TEST_F(LocalPages, StartPageHandsOverToTheWebAppOnAnyAnswerAndWaitsTenSecondsForOne) {
  // An error status is an answer: the origin is up, and the page replaces itself with the app.
  auto answered = open("index.html?origin=answers", true);
  const std::string app = std::string(pelmor::APP_ORIGIN) + "/";
  ASSERT_TRUE(wait_until([&] {
    const auto& asked = observed.back()->navigations;
    return std::find(asked.begin(), asked.end(), app) != asked.end();
  })) << "the start page never went to the web app";
  close(answered, *observed.back());
  opened.clear();

  // A test that never answers is given up after 10 s: then the offline state shows.
  auto hanging = open("index.html?origin=hangs", true);
  const auto offline = [&] {
    auto seen = run_js(
        hanging, "return document.querySelector('pelmor-splash').hasAttribute('data-offline');");
    return seen && *seen == true;
  };
  pause(8s);  // short of 10 s by more than the page's own start
  EXPECT_FALSE(offline()) << "gave up early";
  EXPECT_TRUE(wait_until(offline, 10s)) << "never gave up";
  EXPECT_EQ(js(hanging, "return window.__fetches;"), 1);
}

TEST_F(LocalPages, ScreenIsMountedOnceAndSurvivesASecondEvaluation) {
  auto window = open("screen.html", true);  // splash.js runs twice: injected, then the page's
  const auto seen = js(window, R"js(
    const first = window.__pelmorSplash;
    const a = first.mount(document.documentElement);
    const b = first.mount(document.body, {fromRest: true});
    const again = document.createElement("script");
    again.src = "splash.js";
    await new Promise((done) => { again.onload = done; document.head.append(again); });
    const c = window.__pelmorSplash.mount(document.documentElement);
    return {same: a === b && b === c, kept: window.__pelmorSplash === first,
            count: document.querySelectorAll("pelmor-splash").length,
            parent: a.parentNode === document.documentElement, role: a.getAttribute("role"),
            label: a.getAttribute("aria-label"),
            children: [...a.children].map((e) => e.getAttribute("class") || e.localName),
            paths: [...a.querySelectorAll("path")].map((p) => p.getAttribute("class"))};)js");
  EXPECT_EQ(seen["same"], true);
  EXPECT_EQ(seen["kept"], true);
  EXPECT_EQ(seen["count"], 1);
  EXPECT_EQ(seen["parent"], true);
  EXPECT_EQ(seen["role"], "status");
  EXPECT_EQ(seen["label"], "Opening Pelmor");
  EXPECT_EQ(seen["children"], json({"svg", "pelmor-splash-bar", "pelmor-splash-status"}));
  EXPECT_EQ(seen["paths"], json({"pelmor-splash-wing", nullptr, nullptr}));
}

TEST_F(LocalPages, DismissRemovesTheScreenWithinItsFadeOrAtTheLatestAfter400ms) {
  auto window = open("screen.html", false);
  // With the fade, and without one (no transitionend ever comes). The timers dismiss sets are
  // watched rather than the clock: on a busy machine a 400 ms timer fires when it can.
  for (const char* transition : {"", "none"}) {
    SCOPED_TRACE(std::string("transition: ") + transition);
    const auto seen = js(window, std::string("const transition = '") + transition + "';" + R"js(
      const screen = __pelmorSplash.mount(document.documentElement);
      screen.style.transition = transition;
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const realSetTimeout = window.setTimeout;
      const delays = [];
      let goneAfterFallback = null;
      window.setTimeout = (callback, delay, ...rest) => {
        delays.push(delay);
        return realSetTimeout(() => {
          callback(...rest);
          goneAfterFallback = !screen.isConnected;
        }, delay);
      };
      __pelmorSplash.dismiss();
      window.setTimeout = realSetTimeout;
      const leaving = screen.hasAttribute("data-leaving");
      await new Promise((done) => {
        const check = () =>
            (screen.isConnected && goneAfterFallback === null ? setTimeout(check, 5) : done());
        check();
      });
      const fresh = __pelmorSplash.mount(document.documentElement);
      const result = {leaving, delays, gone: !screen.isConnected, goneAfterFallback,
                      fresh: fresh !== screen,
                      count: document.querySelectorAll("pelmor-splash").length};
      __pelmorSplash.dismiss();
      await new Promise((done) => setTimeout(done, 450));
      return result;)js");
    EXPECT_EQ(seen["leaving"], true);
    // One fallback timer of 400 ms; the fade's end or, without a fade, that timer removes the
    // screen, and never does the timer fire with the screen still there.
    EXPECT_EQ(seen["delays"], json({400}));
    EXPECT_EQ(seen["gone"], true);
    if (std::string(transition) == "none") {
      EXPECT_EQ(seen["goneAfterFallback"], true);
    }
    EXPECT_NE(seen["goneAfterFallback"], false);
    EXPECT_EQ(seen["fresh"], true);
    EXPECT_EQ(seen["count"], 1);
  }
}

TEST_F(LocalPages, AnimationsKeepTimeWithTheWallClock) {
  auto window = open("screen.html", false);
  const auto seen = js(window, R"js(
    const results = [];
    for (const [now, fromRest] of [[2200 * 800000000, true], [2200 * 800000000, false],
                                   [2200 * 800000000 + 500, true], [2200 * 800000000 + 500, false],
                                   [2200 * 800000000 + 1600, true]]) {
      Date.now = () => now;
      const screen = __pelmorSplash.mount(document.documentElement, {fromRest});
      results.push([screen.style.getPropertyValue("--pelmor-splash-beat"),
                    screen.style.getPropertyValue("--pelmor-splash-drift")]);
      __pelmorSplash.dismiss();
    }
    return results;)js");
  const auto pair = [](const char* beat, const char* drift) { return json::array({beat, drift}); };
  EXPECT_EQ(seen,
            json::array({pair("1100ms", "2200ms"), pair("0ms", "0ms"), pair("600ms", "1700ms"),
                         pair("-500ms", "-500ms"), pair("600ms", "600ms")}));
}

TEST_F(LocalPages, OfflineWithoutDetailShowsTheTitleOnly) {
  auto window = open("screen.html", false);
  const auto seen = js(window, R"js(
    __pelmorSplash.offline("ignored", "no screen yet");
    const screen = __pelmorSplash.mount(document.documentElement);
    const before = screen.hasAttribute("data-offline");
    __pelmorSplash.offline("Offline title");
    const status = screen.querySelector(".pelmor-splash-status");
    return {before, text: status.textContent, strong: status.querySelectorAll("strong").length,
            label: screen.getAttribute("aria-label"), offline: screen.hasAttribute("data-offline"),
            nodes: status.childNodes.length};)js");
  EXPECT_EQ(seen["before"], false);
  EXPECT_EQ(seen["text"], "Offline title");
  EXPECT_EQ(seen["strong"], 1);
  EXPECT_EQ(seen["label"], "Offline title");
  EXPECT_EQ(seen["offline"], true);
}

TEST_F(LocalPages, ScreenShowsItsColoursInLightAndDark) {
  struct Scheme {
    bool dark;
    std::uint32_t background, mark, track;
  };
  for (const Scheme& scheme :
       {Scheme{false, 0xf2f0eb, 0x421d24, 0xdedbd4}, Scheme{true, 0x1c1918, 0xd4c7ff, 0x3f3a38}}) {
    SCOPED_TRACE(scheme.dark ? "dark" : "light");
    prefer_dark(scheme.dark);
    auto window = open("screen.html", false);
    const auto seen = js(window, R"js(
      const still = document.createElement("link");
      still.rel = "stylesheet";
      still.href = "still.css";
      await new Promise((done) => { still.onload = done; document.head.append(still); });
      __pelmorSplash.mount(document.documentElement);
      return {dark: matchMedia("(prefers-color-scheme: dark)").matches,
              width: innerWidth, height: innerHeight};)js");
    ASSERT_EQ(seen["dark"], scheme.dark);
    const auto pixels = painted_pixels(window, scheme.dark ? "splash-dark" : "splash-light");
    ASSERT_TRUE(pixels) << pixels.error().text;
    const int cx = seen["width"].get<int>() / 2;
    const int cy = seen["height"].get<int>() / 2;
    struct Point {
      const char* what;
      int x, y;
      std::uint32_t colour;
    };
    for (const Point& point : {
             Point{"corner", 4, 4, scheme.background},
             Point{"above the mark", cx, cy - 60, scheme.background},
             // (72, 45) of the mark's 100 by 76 box lies inside the bird's body; the mark is
             // 64 px wide and centred.
             Point{"the bird's body", cx - 32 + 46, cy - 24 + 29, scheme.mark},
             // The bar, 2 px high from 52 px below the centre: its slider fills the left 40%.
             Point{"the bar's slider", cx - 20, cy + 53, scheme.mark},
             Point{"the bar's track", cx + 20, cy + 53, scheme.track},
         }) {
      EXPECT_TRUE(colour_near(pixels->at(point.x, point.y), point.colour)) << point.what;
    }
    close(window, *observed.back());
    opened.clear();
  }
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  e2e::setup().service_scripts.push_back(e2e::COUNT_FETCHES);
  e2e::setup().service_scripts.push_back(e2e::STAND_IN_ORIGIN);
  return e2e::run_tests(argc, argv);
}
