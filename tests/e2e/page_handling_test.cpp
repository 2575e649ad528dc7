// What the engine does with pages under the program's rules: the local pages' policy header,
// refused navigations, new-window requests, downloads, and what a window shows.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "harness.hpp"
#include "stub_web_app.hpp"

// After gtest: X11 defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace e2e {

using ::testing::Contains;
using ::testing::Not;

constexpr const char* DOWNLOAD_BODY = "downloaded bytes\n";

StubWebApp* web = nullptr;
StubWebApp* other = nullptr;  // another origin, for frames

// An address of the loopback where nothing listens.
std::string unreachable_origin() {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(socket);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

class PageHandling : public WindowTest {
 protected:
  framework::PageWindowSpec app_window(std::string path = "/app.html") {
    framework::PageWindowSpec spec;
    spec.label = "main";
    spec.url = framework::PageUrl::external(*support::parse_url(web->origin() + path));
    return spec;
  }
  Observed& seen() { return *observed.back(); }
};

struct PolicyCase {
  const char* name;
  const char* header;  // none: no policy
  bool inline_runs;
};

class LocalPagePolicy : public PageHandling, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(LocalPagePolicy, TheEngineEnforcesThePolicyHeaderOfALocalPage) {
  framework::LocalPageResponse page{
      "<!doctype html><script>window.__inline = true;</script><title>policy</title>",
      "text/html",
      {}};
  if (GetParam().header) page.headers.emplace_back("Content-Security-Policy", GetParam().header);
  setup().local_pages["/policy.html"] = page;
  framework::PageWindowSpec spec;
  spec.label = "main";
  spec.url = framework::PageUrl::local("policy.html");
  auto window = open(std::move(spec));
  auto ran = run_js(window, "return {inline: window.__inline === true, title: document.title};");
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, json({{"inline", GetParam().inline_runs}, {"title", "policy"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LocalPagePolicy,
    ::testing::Values(PolicyCase{"none", nullptr, true},
                      PolicyCase{"scripts_from_self", "script-src 'self'", false},
                      PolicyCase{"inline_allowed", "script-src 'unsafe-inline'", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct NavigationCase {
  const char* name;
  const char* how;  // script that navigates the top document to the URL in `target`
  bool allowed;
};

class TopNavigation : public PageHandling, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(TopNavigation, TheFilterDecidesAndARefusalKeepsThePage) {
  auto spec = app_window();
  spec.navigation_filter = [](const support::Url& url) {
    return url.pathname() != "/blocked.html";
  };
  auto window = open(std::move(spec));
  std::string path = GetParam().allowed ? "/allowed.html" : "/blocked.html";
  std::string target = web->origin() + path;
  ASSERT_TRUE(run_js(window, "const target = '" + target + "'; " + GetParam().how + " return 0;"));
  ASSERT_TRUE(wait_until(
      [&] { return std::ranges::find(seen().navigations, target) != seen().navigations.end(); }));
  if (GetParam().allowed) {
    EXPECT_TRUE(wait_until([&] { return seen().loads_finished.back() == target; }));
  } else {
    // The refused navigation was decided before the script's answer came back.
    auto title = run_js(window, "return [document.title, location.href];");
    ASSERT_TRUE(title);
    EXPECT_EQ(*title, json({"app", web->origin() + "/app.html"}));
    EXPECT_EQ(seen().loads_finished.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Navigations, TopNavigation,
    ::testing::Values(NavigationCase{"refused_location", "location.href = target;", false},
                      NavigationCase{"refused_link",
                                     "const a = document.getElementById('link'); a.href = target; "
                                     "a.click();",
                                     false},
                      NavigationCase{"allowed_location", "location.href = target;", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The app's page frames a page of the other origin, which reports to it, starts a download when
// asked, and makes a link that names a download of its own when given an address.
std::string framing_page() {
  return "<!doctype html><title>app</title><a id=link>link</a>"
         "<form id=form method=post><input name=secret value=body></form><script>"
         "window.__reports = [];"
         "addEventListener('message', (e) => window.__reports.push({origin: e.origin, ...e.data}));"
         "</script><iframe id=frame src='" +
         other->origin() + "/frame.html'></iframe>";
}

constexpr const char* FRAMED_PAGE =
    "<!doctype html><script>"
    "parent.postMessage({invoke: typeof window.__FRAMEWORK_INTERNALS__}, '*');"
    "addEventListener('message', (e) => {"
    "  if (e.data === 'download') location.href = '/file.bin';"
    "  if (!e.data.link) return;"
    "  const a = document.createElement('a');"
    "  a.textContent = 'file'; a.href = e.data.link; a.download = ''; document.body.append(a);"
    "  const box = a.getBoundingClientRect();"
    "  parent.postMessage({linked: {href: a.href, centre: [box.x + box.width / 2, "
    "box.y + box.height / 2]}}, '*');"
    "});</script>";

// A window whose top document stays on the stub app's origin; its filter allows that origin and
// "data:" addresses.
class FramedPage : public PageHandling {
 protected:
  framework::PageWindow open_framing(framework::DownloadHandler downloads = {}) {
    auto spec = app_window("/framing.html");
    spec.top_document_origins = {support::parse_url(web->origin())->origin()};
    spec.navigation_filter = [](const support::Url& url) {
      return url.scheme() == "data" || url.origin() == support::parse_url(web->origin())->origin();
    };
    spec.download_handler = std::move(downloads);
    auto window = open(std::move(spec));
    EXPECT_TRUE(wait_until([&] {
      auto reports = run_js(window, "return window.__reports.length;");
      return reports && *reports == 1;
    })) << "the frame never reported";
    return window;
  }
  bool filter_saw_the_other_origin() {
    return std::ranges::any_of(seen().navigations, [](const std::string& url) {
      return url.starts_with(other->origin());
    });
  }
  // Work of the document under way while it is asked to leave: a transfer that the server holds
  // until the path it answers is released, and a count of beforeunload events.
  std::string start_slow_work(const framework::PageWindow& window, const std::string& name) {
    const std::string slow = "/slow-" + name;
    web->serve(slow, {"slow answer", "text/plain", {}, 200, 2});
    EXPECT_TRUE(run_js(window,
                       "window.__unloads = 0;"
                       "addEventListener('beforeunload', () => ++window.__unloads);"
                       "window.__slow = fetch('" +
                           slow +
                           "').then((r) => r.text(), (e) => 'failed: ' + e);"
                           "return 0;"));
    EXPECT_TRUE(wait_until([&] { return std::ranges::count(web->requested(), slow) == 1; }));
    return slow;
  }
  // Releases the transfer: the document carried on untouched when it completes and no
  // beforeunload ran.
  void expect_undisturbed(const framework::PageWindow& window, const std::string& slow) {
    web->release(slow);
    auto work = run_js(window, "return [await window.__slow, window.__unloads];");
    ASSERT_TRUE(work);
    EXPECT_EQ(*work, json({"slow answer", 0}));
  }
  // Clicks the middle of the element with the id `link` through the X server.
  void click_link(const framework::PageWindow& window, unsigned button = 1,
                  unsigned long held = 0) {
    auto middle = run_js(window,
                         "const box = link.getBoundingClientRect();"
                         "return [box.x + box.width / 2, box.y + box.height / 2];");
    ASSERT_TRUE(middle);
    click_in_page(view_of(window), (*middle)[0], (*middle)[1], button, held);
  }
  static std::string at(std::string text) {
    for (const auto& [mark, origin] :
         {std::pair{"{web}", web->origin()}, {"{other}", other->origin()}})
      if (text.starts_with(mark)) return origin + text.substr(std::string_view(mark).size());
    return text;
  }
};

TEST_F(FramedPage, AFrameOfAnotherOriginLoadsWithoutTheFilterAndWithoutTheChannel) {
  auto window = open_framing();
  auto reports = run_js(window, "return window.__reports;");
  ASSERT_TRUE(reports);
  EXPECT_EQ(*reports, json::array({{{"origin", other->origin()}, {"invoke", "undefined"}}}));
  EXPECT_FALSE(filter_saw_the_other_origin());
}

TEST_F(FramedPage, ADownloadInTheFrameReachesTheWindowsDownloadHandler) {
  std::string requested;
  auto window = open_framing([&](const framework::PageWindow&, framework::DownloadStage stage) {
    if (auto* request = std::get_if<framework::DownloadRequested*>(&stage))
      requested = (*request)->url;
    return false;
  });
  ASSERT_TRUE(run_js(window, "frame.contentWindow.postMessage('download', '*'); return 0;"));
  EXPECT_TRUE(wait_until([&] { return !requested.empty(); }));
  EXPECT_EQ(requested, other->origin() + "/file.bin");
}

struct LeavingCase {
  const char* name;
  const char* how;  // script that moves the top document to `target`
  bool by_pointer;  // then the pointer clicks the link
  // Whether the document carries on untouched: a fetch under way completes and no beforeunload
  // runs. What the document's own script does is stopped by the rules after its load began.
  bool undisturbed;
};

class TopDocumentLeaving : public FramedPage, public ::testing::WithParamInterface<LeavingCase> {};

TEST_P(TopDocumentLeaving, IsRefusedOnceByTheFilterAndNeverReachesTheServer) {
  auto window = open_framing();
  auto* view = view_of(window);
  ASSERT_NE(view, nullptr);
  // A transfer of the document's that the server holds until the attempt to leave is over.
  const std::string slow = start_slow_work(window, GetParam().name);

  const std::string target = other->origin() + "/top-" + GetParam().name;
  ASSERT_TRUE(run_js(window, "const target = '" + target + "'; " + GetParam().how + " return 0;"));
  if (GetParam().by_pointer) {
    ASSERT_NO_FATAL_FAILURE(click_link(window));
  }
  ASSERT_TRUE(wait_until(
      [&] { return std::ranges::find(seen().navigations, target) != seen().navigations.end(); }));
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view); }));
  auto page = run_js(window, "return [document.title, location.href];");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, json({"app", web->origin() + "/framing.html"}));
  EXPECT_EQ(webkit_web_view_get_uri(view), web->origin() + "/framing.html");
  EXPECT_EQ(std::ranges::count(seen().navigations, target), 1);
  EXPECT_THAT(other->requested(), Not(Contains("/top-" + std::string(GetParam().name))));
  if (GetParam().undisturbed) {
    expect_undisturbed(window, slow);
  } else {
    web->release(slow);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TopDocumentLeaving,
    ::testing::Values(
        LeavingCase{"link", "link.href = target; link.click();", false, true},
        LeavingCase{"link_clicked", "link.href = target;", true, true},
        // The engine ignores `download` on a link to another site: it is a link like any other.
        LeavingCase{"download_link_clicked", "link.href = target; link.download = '';", true, true},
        LeavingCase{"form_submitted", "form.action = target; form.requestSubmit();", false, true},
        LeavingCase{"location", "location.href = target;", false, false},
        LeavingCase{"form_post", "form.action = target; form.submit();", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Link activations and submissions of the top document that are no refused departure keep the
// engine's handling, and one that the page handles itself reaches nobody.
struct ActivationCase {
  const char* name;
  const char* target;    // "{web}" and "{other}" stand for those origins
  const char* how;       // script acting on `target`
  const char* filtered;  // what the filter is asked, once; null: it is not asked
  bool new_window;       // whether the new-window handler is asked for `target`
  const char* shown;     // the top document's address afterwards
};

class TopDocumentActivation : public FramedPage,
                              public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(TopDocumentActivation, KeepsItsHandling) {
  auto window = open_framing();
  auto* view = view_of(window);
  ASSERT_NE(view, nullptr);
  const std::string target = at(GetParam().target), shown = at(GetParam().shown);
  ASSERT_TRUE(run_js(window, "const target = '" + target + "'; " + GetParam().how + " return 0;"));
  if (GetParam().filtered) {
    const std::string filtered = at(GetParam().filtered);
    ASSERT_TRUE(wait_until([&] { return std::ranges::count(seen().navigations, filtered) > 0; }));
  }
  if (GetParam().new_window) {
    ASSERT_TRUE(wait_until([&] { return !seen().new_windows.empty(); }));
  }
  ASSERT_TRUE(wait_until([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && uri == shown && !webkit_web_view_is_loading(view);
  }));
  auto page = run_js(window, "return location.href;");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, shown);

  if (GetParam().filtered) {
    EXPECT_EQ(std::ranges::count(seen().navigations, at(GetParam().filtered)), 1);
  }
  if (!GetParam().filtered || at(GetParam().filtered) != target) {
    EXPECT_THAT(seen().navigations, Not(Contains(target)));
  }
  if (GetParam().new_window) {
    EXPECT_EQ(seen().new_windows, std::vector<std::string>{target});
  } else {
    EXPECT_TRUE(seen().new_windows.empty());
  }
  EXPECT_THAT(other->requested(), Not(Contains(::testing::StartsWith("/top-"))));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TopDocumentActivation,
    ::testing::Values(
        ActivationCase{"same_origin_link", "{web}/allowed.html",
                       "link.href = target; link.click();", "{web}/allowed.html", false,
                       "{web}/allowed.html"},
        ActivationCase{"mailto_link", "mailto:someone@example.com",
                       "link.href = target; link.click();", "mailto:someone@example.com", false,
                       "{web}/framing.html"},
        ActivationCase{"blank_target_link", "{other}/top-blank",
                       "link.href = target; link.target = '_blank'; link.click();", nullptr, true,
                       "{web}/framing.html"},
        ActivationCase{"link_the_page_handles", "{other}/top-handled",
                       "link.href = target; link.addEventListener('click', (e) => "
                       "e.preventDefault(), {once: true}); link.click();",
                       nullptr, false, "{web}/framing.html"},
        ActivationCase{"link_the_window_handles", "{other}/top-handled",
                       "addEventListener('click', (e) => e.preventDefault(), {once: true}); "
                       "link.href = target; link.click();",
                       nullptr, false, "{web}/framing.html"},
        ActivationCase{"get_form", "{other}/top-get",
                       "form.method = 'get'; form.action = target; form.requestSubmit();",
                       "{other}/top-get?secret=body", false, "{web}/framing.html"},
        // Where a link leads is read once the page's own handlers have run.
        ActivationCase{"link_the_page_points_home", "{other}/top-rewritten",
                       "link.href = target; link.addEventListener('click', () => "
                       "link.href = '/allowed.html', {once: true}); link.click();",
                       "{web}/allowed.html", false, "{web}/allowed.html"},
        // An event the page makes up submits nothing.
        ActivationCase{
            "made_up_submit", "{other}/top-made-up",
            "form.action = target; "
            "form.dispatchEvent(new Event('submit', {bubbles: true, cancelable: true}));",
            nullptr, false, "{web}/framing.html"}),
    [](const auto& info) { return std::string(info.param.name); });

// A click that asks for a new window: the middle button, or the first with Ctrl or Shift held.
struct ClickGesture {
  const char* name;
  unsigned button;    // X's numbering
  unsigned long key;  // held during the click; 0 for none
  const char* event;  // the DOM event the click fires at the link
  bool pastes;        // whether it pastes the primary selection into editable text
};

// A link that the gesture clicks.
struct ClickedLink {
  const char* name;
  // "{web}" and "{other}" stand for those origins, "{case}" for the case's name
  const char* target;
  const char* how;  // script that prepares `link` for `target`; `clicked` names the DOM event
  bool asks;        // whether the new-window handler is asked for `target`
  bool editable;    // whether the link is in editable text
};
void PrintTo(const ClickGesture& gesture, std::ostream* out) {
  *out << gesture.name;
}
void PrintTo(const ClickedLink& link, std::ostream* out) {
  *out << link.name;
}

class NewWindowClick : public FramedPage,
                       public ::testing::WithParamInterface<std::tuple<ClickGesture, ClickedLink>> {
};

TEST_P(NewWindowClick, GoesOnceToTheNewWindowHandlerAndLeavesThePageAlone) {
  const auto& [gesture, clicked] = GetParam();
  auto window = open_framing();
  auto* view = view_of(window);
  ASSERT_NE(view, nullptr);
  const std::string name = std::string(gesture.name) + "-" + clicked.name;
  const std::string slow = start_slow_work(window, name);
  std::string target = at(clicked.target);
  if (const auto mark = target.find("{case}"); mark != std::string::npos)
    target.replace(mark, std::string_view("{case}").size(), name);
  ASSERT_TRUE(run_js(window,
                     "window.__mark = 'kept'; window.__clicks = 0;"
                     "addEventListener('mouseup', () => ++window.__clicks, true);"
                     "const target = '" +
                         target + "', clicked = '" + gesture.event + "'; " + clicked.how +
                         " return 0;"));
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), "selected", -1);
  ASSERT_NO_FATAL_FAILURE(click_link(window, gesture.button, gesture.key));
  // The click is over in the page once its mouseup is; what it sets off has been asked for when
  // the next script's answer comes back.
  ASSERT_TRUE(wait_until([&] {
    auto clicks = run_js(window, "return window.__clicks;");
    return clicks && *clicks == 1;
  }));
  if (clicked.asks) {
    ASSERT_TRUE(wait_until([&] { return !seen().new_windows.empty(); }));
  }
  ASSERT_TRUE(run_js(window, "return 0;"));
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view); }));

  EXPECT_EQ(seen().new_windows,
            clicked.asks ? std::vector<std::string>{target} : std::vector<std::string>{});
  EXPECT_THAT(seen().navigations, Not(Contains(target)));
  auto page = run_js(window, "return [document.title, location.href, window.__mark];");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, json({"app", web->origin() + "/framing.html", "kept"}));
  EXPECT_EQ(seen().loads_finished.size(), 1u);
  if (clicked.editable) {
    auto text = run_js(window, "return link.parentElement.textContent;");
    ASSERT_TRUE(text);
    if (gesture.pastes) {
      EXPECT_THAT(text->get<std::string>(), ::testing::HasSubstr("selected"));
    } else {
      EXPECT_EQ(*text, "Text link");
    }
  }
  EXPECT_THAT(web->requested(), Not(Contains("/new-" + name)));
  EXPECT_THAT(other->requested(), Not(Contains("/new-" + name)));
  expect_undisturbed(window, slow);
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, NewWindowClick,
    ::testing::Combine(
        ::testing::Values(ClickGesture{"middle", 2, 0, "auxclick", true},
                          ClickGesture{"ctrl", 1, XK_Control_L, "click", false},
                          ClickGesture{"shift", 1, XK_Shift_L, "click", false}),
        ::testing::Values(
            ClickedLink{"in_app", "{web}/new-{case}", "link.href = target;", true, false},
            ClickedLink{"other_site", "{other}/new-{case}", "link.href = target;", true, false},
            ClickedLink{"mailto", "mailto:someone@example.com", "link.href = target;", true, false},
            // The engine ignores `download` on a link to another site: it is a link like any other.
            ClickedLink{"other_site_download", "{other}/new-{case}",
                        "link.href = target; link.download = '';", true, false},
            ClickedLink{"the_page_cancels", "{other}/new-{case}",
                        "link.href = target; "
                        "link.addEventListener(clicked, (e) => e.preventDefault(), {once: true});",
                        false, false},
            // The engine saves no download of an SVG link: it is a link like any other.
            ClickedLink{
                "svg_download", "{web}/new-{case}",
                "const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');"
                "svg.innerHTML = '<a id=\"link\" download=\"\"><text y=\"20\">file</text></a>';"
                "link.replaceWith(svg); svg.firstChild.setAttribute('href', target);",
                true, false},
            // The page stops the click on its way, so only the engine's decision sees it.
            ClickedLink{"the_page_stops", "{other}/new-{case}",
                        "link.href = target; "
                        "link.addEventListener(clicked, (e) => e.stopPropagation(), {once: true});",
                        true, false},
            // A download's click that the page cancelled leaves nothing behind: the next click
            // for a new window to its address is one, even where only the engine's decision
            // sees it.
            ClickedLink{"after_a_cancelled_download", "{web}/new-{case}",
                        "link.href = target; link.download = '';"
                        "link.addEventListener(clicked, (e) => e.preventDefault(), {once: true});"
                        "link.dispatchEvent(new MouseEvent(clicked, {bubbles: true, "
                        "  cancelable: true, button: clicked === 'click' ? 0 : 1, ctrlKey: true}));"
                        "await new Promise((done) => setTimeout(done));"
                        "link.removeAttribute('download');"
                        "link.addEventListener(clicked, (e) => e.stopPropagation(), {once: true});",
                        true, false},
            ClickedLink{"in_editable_text", "{other}/new-{case}",
                        "link.href = target; const text = document.createElement('div'); "
                        "text.contentEditable = 'true'; link.before(text); "
                        "text.append('Text ', link);",
                        false, true})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// A link that names a download the engine saves, and where it is clicked.
struct DownloadLink {
  const char* name;
  // script that makes a link name a download and answers its address and the point to click it
  // at in the top document; `centre` gives an element's, `inFrame` moves a frame's point to the
  // top document and `framed` adds a frame of an address of the app's origin
  const char* how;
};
void PrintTo(const DownloadLink& link, std::ostream* out) {
  *out << link.name;
}

// A link that names a download the engine saves keeps the engine's download whatever keys the
// click carries, wherever the click goes on its way: never a new window.
class DownloadLinkClick
    : public FramedPage,
      public ::testing::WithParamInterface<std::tuple<ClickGesture, DownloadLink>> {};

TEST_P(DownloadLinkClick, DownloadsAndAsksForNoWindow) {
  const auto& [gesture, clicked] = GetParam();
  std::vector<std::string> requested;
  auto window = open_framing([&](const framework::PageWindow&, framework::DownloadStage stage) {
    if (auto* request = std::get_if<framework::DownloadRequested*>(&stage))
      requested.push_back((*request)->url);
    return false;
  });
  auto link = run_js(
      window, std::string("const centre = (element) => {"
                          "  const box = element.getBoundingClientRect();"
                          "  return [box.x + box.width / 2, box.y + box.height / 2];"
                          "};"
                          "const inFrame = (frame, [x, y]) => {"
                          "  const box = frame.getBoundingClientRect();"
                          "  return [box.x + frame.clientLeft + x, box.y + frame.clientTop + y];"
                          "};"
                          "const framed = (address) => new Promise((loaded) => {"
                          "  const frame = document.createElement('iframe');"
                          "  frame.onload = () => loaded(frame); frame.src = address;"
                          "  document.body.append(frame);"
                          "});") +
                  clicked.how);
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->is_array()) << *link;
  const auto target = (*link)[0].get<std::string>();
  click_in_page(view_of(window), (*link)[1][0], (*link)[1][1], gesture.button, gesture.key);
  ASSERT_TRUE(wait_until([&] { return !requested.empty(); }))
      << "nothing was downloaded; new windows: " << ::testing::PrintToString(seen().new_windows);
  ASSERT_TRUE(run_js(window, "return 0;"));
  EXPECT_EQ(requested, std::vector<std::string>{target});
  EXPECT_TRUE(seen().new_windows.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, DownloadLinkClick,
    ::testing::Combine(
        ::testing::Values(ClickGesture{"plain", 1, 0, "click", false},
                          ClickGesture{"middle", 2, 0, "auxclick", true},
                          ClickGesture{"ctrl", 1, XK_Control_L, "click", false},
                          ClickGesture{"shift", 1, XK_Shift_L, "click", false}),
        ::testing::Values(
            DownloadLink{"same_origin",
                         "link.href = '/file.bin'; link.download = '';"
                         "return [link.href, centre(link)];"},
            DownloadLink{"blob",
                         "link.href = URL.createObjectURL(new Blob(['bytes']));"
                         "link.download = 'a.bin'; return [link.href, centre(link)];"},
            DownloadLink{"data",
                         "link.href = 'data:text/plain,bytes'; link.download = 'a.txt';"
                         "return [link.href, centre(link)];"},
            DownloadLink{
                "area",
                "const map = document.createElement('map'); map.name = 'map';"
                "map.innerHTML = `<area shape=rect coords='0,0,60,30' href='/file.bin' "
                "download>`; const image = new Image(60, 30); image.useMap = '#map';"
                "link.replaceWith(map, image); return [map.firstChild.href, centre(image)];"},
            // As an attachment's widget does, so the click never ends its way at the window.
            DownloadLink{"the_page_stops",
                         "link.href = '/file.bin'; link.download = '';"
                         "for (const type of ['click', 'auxclick'])"
                         "  link.addEventListener(type, (e) => e.stopPropagation());"
                         "return [link.href, centre(link)];"},
            DownloadLink{"in_a_frame_of_the_app",
                         "const inner = await framed('/app.html');"
                         "const a = inner.contentDocument.getElementById('link');"
                         "a.href = '/file.bin'; a.download = '';"
                         "return [a.href, inFrame(inner, centre(a))];"},
            // What counts is the frame's own origin, not the top document's.
            DownloadLink{"in_a_frame_of_another_site",
                         "const linked = new Promise((made) => addEventListener('message', "
                         "  (e) => e.data.linked && made(e.data.linked)));"
                         "frame.contentWindow.postMessage({link: '/file.bin'}, '*');"
                         "const {href, centre: point} = await linked;"
                         "return [href, inFrame(frame, point)];"})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

struct NewWindowCase {
  const char* name;
  const char* how;
};

class NewWindowRequest : public PageHandling,
                         public ::testing::WithParamInterface<NewWindowCase> {};

TEST_P(NewWindowRequest, IsReportedAndOpensNothing) {
  auto window = open(app_window());
  auto windows_before = framework::list_windows(app()).size();
  GList* toplevels = gtk_window_list_toplevels();
  auto toplevels_before = g_list_length(toplevels);
  g_list_free(toplevels);

  std::string target = web->origin() + "/allowed.html";
  ASSERT_TRUE(run_js(window, "const target = '" + target + "'; " + GetParam().how + " return 0;"));
  ASSERT_TRUE(wait_until([&] { return !seen().new_windows.empty(); }));
  EXPECT_THAT(seen().new_windows, Contains(target));
  // Another round trip to the page: anything the request would have opened exists by now.
  ASSERT_TRUE(run_js(window, "return 0;"));
  EXPECT_EQ(framework::list_windows(app()).size(), windows_before);
  toplevels = gtk_window_list_toplevels();
  EXPECT_EQ(g_list_length(toplevels), toplevels_before);
  g_list_free(toplevels);
  EXPECT_EQ(seen().loads_finished.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, NewWindowRequest,
    ::testing::Values(NewWindowCase{"window_open", "window.open(target);"},
                      NewWindowCase{"blank_target_link",
                                    "const a = document.getElementById('link'); a.href = target; "
                                    "a.target = '_blank'; a.click();"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct DownloadCase {
  const char* name;
  bool allow;
};

class Download : public PageHandling, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(Download, GoesWhereTheHandlerSaysAndReportsItsFinish) {
  auto folder = std::filesystem::temp_directory_path() /
                ("e2e-download-" + std::to_string(::getpid()) + "-" + GetParam().name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto chosen = folder / "chosen.bin";
  std::string requested_url;

  auto spec = app_window();
  spec.download_handler = [&](const framework::PageWindow&, framework::DownloadStage stage) {
    if (auto* request = std::get_if<framework::DownloadRequested*>(&stage)) {
      requested_url = (*request)->url;
      (*request)->destination = chosen.string();
      return GetParam().allow;
    }
    return true;
  };
  auto window = open(std::move(spec));
  std::string target = web->origin() + "/file.bin";
  ASSERT_TRUE(run_js(window, "location.href = '" + target + "'; return 0;"));
  ASSERT_TRUE(wait_until([&] { return !requested_url.empty(); }));
  EXPECT_EQ(requested_url, target);

  if (GetParam().allow) {
    ASSERT_TRUE(wait_until([&] { return !seen().downloads_finished.empty(); }));
    const auto& finished = seen().downloads_finished.front();
    EXPECT_TRUE(finished.success);
    EXPECT_EQ(finished.url, target);
    EXPECT_EQ(finished.path, chosen.string());
    EXPECT_EQ(read_file(chosen), DOWNLOAD_BODY);
  } else {
    ASSERT_TRUE(run_js(window, "return 0;"));
    EXPECT_TRUE(seen().downloads_finished.empty());
    EXPECT_FALSE(std::filesystem::exists(chosen));
  }
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Answers, Download,
                         ::testing::Values(DownloadCase{"allowed", true},
                                           DownloadCase{"refused", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageHandling, TheEnginesErrorPageOfAFailedLoadIsNoFinishedLoad) {
  auto window = open(app_window());
  auto* view = view_of(window);
  ASSERT_NE(view, nullptr);
  std::string target = unreachable_origin() + "/app.html";
  ASSERT_TRUE(run_js(window, "location.href = '" + target + "'; return 0;"));
  // The engine's error page is shown under the failed address.
  ASSERT_TRUE(wait_until([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && uri == target && !webkit_web_view_is_loading(view);
  }));
  ASSERT_TRUE(run_js(window, "return 0;"));
  EXPECT_EQ(seen().loads_finished, std::vector<std::string>{web->origin() + "/app.html"});

  // The next load that succeeds finishes as before.
  ASSERT_TRUE(run_js(window, "location.href = '" + web->origin() + "/allowed.html'; return 0;"));
  EXPECT_TRUE(wait_until([&] { return seen().loads_finished.size() == 2; }));
  EXPECT_EQ(seen().loads_finished.back(), web->origin() + "/allowed.html");
}

TEST_F(PageHandling, ALoadTurnedIntoADownloadFinishesOnThePageThatStays) {
  bool requested = false;
  auto spec = app_window();
  spec.download_handler = [&](const framework::PageWindow&, framework::DownloadStage stage) {
    if (std::holds_alternative<framework::DownloadRequested*>(stage)) requested = true;
    return false;
  };
  auto window = open(std::move(spec));
  ASSERT_TRUE(run_js(window, "location.href = '" + web->origin() + "/file.bin'; return 0;"));
  ASSERT_TRUE(wait_until([&] { return requested; }));
  ASSERT_TRUE(wait_until([&] { return seen().loads_finished.size() == 2; }));
  EXPECT_EQ(seen().loads_finished.back(), web->origin() + "/app.html");
}

TEST_F(PageHandling, AWindowShowsItsPageAndASnapshotCanBeTaken) {
  setup().local_pages["/painted.html"] = {
      "<!doctype html><style>html,body{margin:0;height:100%;background:#3366cc}</style>"
      "<h1 style='color:white;font-family:sans-serif;margin:40px'>Framework window</h1>",
      "text/html",
      {}};
  framework::PageWindowSpec spec;
  spec.label = "main";
  spec.title = "Snapshot";
  spec.url = framework::PageUrl::local("painted.html");
  spec.inner_size = framework::LogicalSize{640, 400};
  auto window = open(std::move(spec));
  // The first paint may follow the load by a frame or two.
  ASSERT_TRUE(
      run_js(window, "await new Promise(r => requestAnimationFrame(() => r())); return 0;"));
  auto file = std::filesystem::current_path() / "e2e-window.png";
  ASSERT_TRUE(snapshot(window, file));

  auto pixels = read_pixels(file);
  ASSERT_TRUE(pixels) << pixels.error().text;
  EXPECT_EQ(pixels->width, 640);
  EXPECT_EQ(pixels->height, 400);
  // A corner pixel shows the page's background.
  EXPECT_EQ(pixels->at(0, 0), 0x3366ccu);
}

}  // namespace e2e

int main(int argc, char** argv) {
  e2e::StubWebApp served, served_elsewhere;
  e2e::web = &served;
  e2e::other = &served_elsewhere;
  served.serve_html("/framing.html", e2e::framing_page());
  served_elsewhere.serve_html("/frame.html", e2e::FRAMED_PAGE);
  served_elsewhere.serve(
      "/file.bin",
      {e2e::DOWNLOAD_BODY, "application/octet-stream", {{"Content-Disposition", "attachment"}}});
  served.serve_html("/app.html", "<!doctype html><title>app</title><a id=link>link</a>");
  served.serve_html("/allowed.html", "<!doctype html><title>allowed</title>");
  served.serve_html("/blocked.html", "<!doctype html><title>blocked</title>");
  served.serve("/file.bin", {e2e::DOWNLOAD_BODY,
                             "application/octet-stream",
                             {{"Content-Disposition", "attachment; filename=\"file.bin\""}}});
  return e2e::run_tests(argc, argv);
}
