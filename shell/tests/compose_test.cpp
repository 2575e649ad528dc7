/*
 * Tests how the shell turns outside requests into routes inside the web app: mailto links, pelmor
 * settings links, navigate_to paths, deep-link events and second launches. Each accepted request
 * becomes a path, which route_script wraps into a script for the main window. While the web app is
 * not loaded, the path waits as the pending route, and a newer one replaces it. It is delivered
 * once the main window finishes a load on the app's origin. Rejected input produces neither a
 * script nor a pending route.
 */
#include <string>
#include <vector>

#include <framework/services/deep_link.hpp>
#include <support/json.hpp>

#include "shell_app.hpp"

namespace pelmor::test {
namespace {

using Routing = ShellApp;

// The script expected for a path on the origin the fixture's app uses.
std::string route_to(std::string_view path) {
  return route_script(path, app_origin());
}

// What it does in the engine is tested end to end; here, its text.
TEST(RouteScript, QueuesTheHistoryEntryOnTheAppsOriginElseLoadsIt) {
  // The path is quoted as a JSON string. On the app origin it goes through one queue kept under a
  // Symbol.for key, installed once with defineProperty. A pushState that throws SecurityError is
  // retried every 100 ms until 11e3 ms have passed since the first failure. Any other error, or
  // running out of time, drops the entry without a popstate. On any other origin the script loads
  // origin plus path instead.
  EXPECT_EQ(route_script("/compose/?mailto=x\"", "https://app.example"),
            "(()=>{const p=\"/compose/?mailto=x\\\"\";if(location.origin===\"https://app.example\")"
            "{const k=Symbol.for('pelmor.routes');if(!window[k]){const q=[];let t=null;"
            "const go=()=>{while(q.length){let taken=true;"
            "try{history.pushState(null,'',q[0])}catch(e){const n=performance.now();"
            "if(t===null)t=n;"
            "if(e instanceof DOMException&&e.name==='SecurityError'&&n-t<11e3)"
            "return void setTimeout(go,100);taken=false}"
            "q.shift();t=null;if(taken)try{dispatchEvent(new PopStateEvent('popstate'))}catch{}}};"
            "Object.defineProperty(window,k,{value:r=>{if(q.push(r)===1)go()}})}window[k](p)}"
            "else location.assign(\"https://app.example\"+p)})()");
}

TEST_F(Routing, MailtoLinksBecomeTheComposePage) {
  ASSERT_TRUE(start());
  load_web_app();
  // Only mailto: at the very start, in any case, is accepted, and a bare mailto: counts. The whole
  // link, scheme included, is percent-encoded byte by byte, with only letters and digits kept. So
  // . - _ ~ become %2E %2D %5F %7E, a space becomes %20, and an existing %20 becomes %2520.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"mailto:a@example.com", "/compose/?mailto=mailto%3Aa%40example%2Ecom"},
      {"MAILTO:A@Example.com", "/compose/?mailto=MAILTO%3AA%40Example%2Ecom"},
      {"mailto:", "/compose/?mailto=mailto%3A"},
      {"mailto:x?subject=Hi there&body=%20-_.~",
       "/compose/?mailto=mailto%3Ax%3Fsubject%3DHi%20there%26body%3D%2520%2D%5F%2E%7E"},
      {"mailto:\xc3\xa9@x", "/compose/?mailto=mailto%3A%C3%A9%40x"},
      {"mailto", std::nullopt},
      {"mailt:a@example.com", std::nullopt},
      {" mailto:a@example.com", std::nullopt},
      {"https://example.com/", std::nullopt},
  };
  for (const auto& [link, path] : cases) {
    const auto before = scripts_run().size();
    open_mailto(app(), link);
    if (path) {
      ASSERT_EQ(scripts_run().size(), before + 1) << link;
      EXPECT_EQ(scripts_run().back(), route_to(*path)) << link;
    } else {
      EXPECT_EQ(scripts_run().size(), before) << link;
    }
  }
}

TEST_F(Routing, MailtoLengthLimitIs8192Bytes) {
  ASSERT_TRUE(start());
  std::string link = "mailto:";
  // resize pads the 7-byte prefix with letters up to 8192 bytes in all, the longest link accepted;
  // one byte more is refused.
  link.resize(8192, 'a');
  open_mailto(app(), link);
  // No page has loaded, so the route stays pending instead of running, which lets its text be read
  // here.
  EXPECT_EQ(pending_route(), "/compose/?mailto=mailto%3A" + link.substr(7));
  compose().pending_route.reset();
  open_mailto(app(), link + "a");
  EXPECT_EQ(pending_route(), std::nullopt);
  EXPECT_EQ(main_window().focused, 1);  // only the routed link brought the window forward
}

TEST_F(Routing, DomainLinksBecomeTheDomainSettingsPage) {
  ASSERT_TRUE(start());
  const std::string label63(63, 'a'), label64(64, 'a');
  // 253 bytes: four labels of 62 and one of 1, joined by dots.
  const std::string d253 = std::string(62, 'a') + "." + std::string(62, 'b') + "." +
                           std::string(62, 'c') + "." + std::string(62, 'd') + ".e";
  ASSERT_EQ(d253.size(), 253u);
  // The scheme matches in any case, but the host settings and the path domains match only in lower
  // case. A domain needs at least one dot, labels of 1 to 63 letters, digits or hyphens (hyphens
  // at either end allowed), and at most 253 bytes in all. Nothing may follow it or sit around the
  // host: no slash, query, fragment, user, password, port or percent escape.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"pelmor://settings/domains/example.com", "example.com"},
      {"PELMOR://settings/domains/example.com", "example.com"},
      {"pelmor://settings/domains/Mail.Example-1.COM", "Mail.Example-1.COM"},
      {"pelmor://settings/domains/-a-.b-", "-a-.b-"},
      {"pelmor://settings/domains/" + label63 + ".com", label63 + ".com"},
      {"pelmor://settings/domains/" + d253, d253},
      {"pelmor://settings/domains/" + d253 + "e", std::nullopt},
      {"pelmor://settings/domains/" + label64 + ".com", std::nullopt},
      {"pelmor://SETTINGS/domains/example.com", std::nullopt},
      {"pelmor://settings/domains/example", std::nullopt},
      {"pelmor://settings/domains/example..com", std::nullopt},
      {"pelmor://settings/domains/.example.com", std::nullopt},
      {"pelmor://settings/domains/example.com/", std::nullopt},
      {"pelmor://settings/domains/example.com?", std::nullopt},
      {"pelmor://settings/domains/example.com?x=1", std::nullopt},
      {"pelmor://settings/domains/example.com#", std::nullopt},
      {"pelmor://user@settings/domains/example.com", std::nullopt},
      {"pelmor://:pw@settings/domains/example.com", std::nullopt},
      {"pelmor://settings:8080/domains/example.com", std::nullopt},
      {"pelmor://settings/domains/", std::nullopt},
      {"pelmor://settings/domain/example.com", std::nullopt},
      {"pelmor://settings/Domains/example.com", std::nullopt},
      {"pelmor://settings/domains/ex%41mple.com", std::nullopt},
      {"pelmor://settings/domains/ex_ample.com", std::nullopt},
      {"pelmor:settings/domains/example.com", std::nullopt},
      {"https://settings/domains/example.com", std::nullopt},
  };
  for (const auto& [link, domain] : cases) {
    {
      // Clears the pending route under its mutex so each case shows only its own result.
      std::lock_guard lock(compose().mutex);
      compose().pending_route.reset();
    }
    handle_deep_link(app(), link);
    EXPECT_EQ(pending_route(),
              domain ? std::optional("/settings/domains/" + *domain) : std::nullopt)
        << link;
  }
  // Anything else goes on as a "mailto:" link.
  handle_deep_link(app(), "mailto:a@example.com");
  EXPECT_EQ(pending_route(), "/compose/?mailto=mailto%3Aa%40example%2Ecom");
}

TEST_F(Routing, NavigateToTakesOnlyPathsOfTheApp) {
  ASSERT_TRUE(start());
  load_web_app();
  // Only a path starting with a single slash is taken. An empty or relative path, a
  // protocol-relative one or a full URL is dropped without touching the window.
  for (const std::string path : {"", "settings", "//evil.example/x", "https://x/"}) {
    navigate_to(app(), path);
    EXPECT_TRUE(scripts_run().empty()) << path;
  }
  EXPECT_EQ(main_window().focused, 0);
  navigate_to(app(), "/");
  ASSERT_EQ(scripts_run().size(), 1u);
  EXPECT_EQ(scripts_run().back(), route_to("/"));
  EXPECT_EQ(main_window().focused, 1);
  EXPECT_EQ(main_window().shown, 2);  // once when built, once brought forward
  EXPECT_EQ(main_window().unminimized, 1);
}

TEST_F(Routing, ARouteWaitsForTheWebAppAndANewerOneReplacesIt) {
  ASSERT_TRUE(start());
  navigate_to(app(), "/first");
  navigate_to(app(), "/second");
  EXPECT_TRUE(scripts_run().empty());
  // The start page finishing is not the web app.
  ASSERT_TRUE(driver->load_url("main", framework::local_page_url("index.html")));
  EXPECT_TRUE(scripts_run().empty());
  load_web_app();
  EXPECT_EQ(scripts_run(), std::vector<std::string>{route_to("/second")});
  // Delivered once: the next load of the app has nothing waiting.
  load_web_app("/inbox");
  EXPECT_EQ(scripts_run().size(), 1u);
  // While the app is showing, a route goes at once.
  navigate_to(app(), "/third");
  EXPECT_EQ(scripts_run().back(), route_to("/third"));
}

TEST_F(Routing, ALoadThatStartsMakesTheAppNotReady) {
  ASSERT_TRUE(start());
  load_web_app();
  EXPECT_TRUE(compose().app_ready.load());
  const auto window = framework::find_window(app(), "main");
  ASSERT_TRUE(window);
  // A load starting on the app origin marks the app not ready at once, so later routes wait. A
  // finished load elsewhere leaves it not ready, and only a finished load on the app origin
  // delivers the waiting route.
  on_main_page_load(*window, framework::PageLoadPhase::Started,
                    *support::parse_url(std::string(app_origin()) + "/"));
  EXPECT_FALSE(compose().app_ready.load());
  navigate_to(app(), "/later");
  EXPECT_TRUE(scripts_run().empty());
  on_main_page_load(*window, framework::PageLoadPhase::Finished,
                    *support::parse_url("https://example.com/"));
  EXPECT_FALSE(compose().app_ready.load());
  EXPECT_TRUE(scripts_run().empty());
  on_main_page_load(*window, framework::PageLoadPhase::Finished,
                    *support::parse_url(std::string(app_origin()) + "/x"));
  EXPECT_EQ(scripts_run(), std::vector<std::string>{route_to("/later")});
}

TEST_F(Routing, WithoutAMainWindowTheRouteIsDropped) {
  // This start creates no main window, so even with app_ready forced true the route has nowhere to
  // go and is not kept.
  ASSERT_TRUE(start({"pelmor"}, false));
  compose().app_ready.store(true);
  navigate_to(app(), "/x");
  EXPECT_EQ(pending_route(), std::nullopt);
}

TEST_F(Routing, DeepLinkEventsRouteEveryLinkOrNone) {
  ASSERT_TRUE(start());
  load_web_app();
  // A payload must be a JSON array whose every element is a string that parses as a URL. A
  // non-array, a non-string element or an unparsable link drops the whole event, even when other
  // elements are fine.
  const std::string cases_ignored[] = {
      "",
      "not json",
      R"("mailto:a@example.com")",
      R"({"url":"mailto:a@example.com"})",
      R"(["mailto:a@example.com", 1])",
      R"(["mailto:a@example.com", "not a url"])",
      R"([null])",
  };
  for (const auto& payload : cases_ignored) {
    on_deep_link_event(app(), payload);
    EXPECT_TRUE(scripts_run().empty()) << payload;
  }
  // Links are routed in array order, and with the app loaded each becomes a script at once.
  on_deep_link_event(app(), R"(["pelmor://settings/domains/example.com", "mailto:a@example.com"])");
  EXPECT_EQ(scripts_run(),
            (std::vector<std::string>{route_to("/settings/domains/example.com"),
                                      route_to("/compose/?mailto=mailto%3Aa%40example%2Ecom")}));
  on_deep_link_event(app(), "[]");
  EXPECT_EQ(scripts_run().size(), 2u);
}

TEST_F(Routing, ASecondLaunchRoutesOneLinkAndAlwaysBringsTheWindowForward) {
  ASSERT_TRUE(start());
  load_web_app();
  // Only an argument list of exactly the program path and one routable link routes that link. More
  // links, none, or a link that is not routable route nothing, yet every launch still focuses the
  // main window.
  const std::pair<std::vector<std::string>, std::size_t> cases[] = {
      {{}, 0},  // a launch too large to read comes without even the program path
      {{"pelmor"}, 0},
      {{"pelmor", "mailto:a@example.com", "mailto:b@example.com"}, 0},
      {{"pelmor", "https://example.com/"}, 0},
      {{"pelmor", "mailto:a@example.com"}, 1},
  };
  int focused = 0;
  for (const auto& [args, routed] : cases) {
    const auto before = scripts_run().size();
    on_second_instance(app(), args, "/");
    driver->run_until_idle();
    EXPECT_EQ(scripts_run().size(), before + routed) << testing::PrintToString(args);
    EXPECT_GT(main_window().focused, focused) << testing::PrintToString(args);
    focused = main_window().focused;
  }
  EXPECT_EQ(scripts_run().back(), route_to("/compose/?mailto=mailto%3Aa%40example%2Ecom"));
}

}  // namespace
}  // namespace pelmor::test
