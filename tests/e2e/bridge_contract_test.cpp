// The bridge script's contract with the web app, in the real engine: where it
// acts, the bridge object and its events, the Notification class and the sound
// after a sent mail.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_fixture.hpp"

namespace e2e {
namespace {

// End-to-end Google Test checks of the bridge script running in the real engine, grouped by where
// it acts, the bridge object and its event delivery, the Notification replacement, and the sound
// after a sent mail. Each test sets fixture state such as answers or held before opening a window,
// because the start-up commands are made while the page loads. It then runs JavaScript in the page
// with js and compares the returned JSON with the expected value, and the native commands recorded
// in calls with what the case allows. APP_PAGE is the plain page most tests open, with a root
// element and no scripts of its own.
const std::string APP_PAGE =
    "<!doctype html><html><head><title>app</title></head>"
    "<body><div id='root'><p>Inbox</p></div></body></html>";

// What the script leaves behind in a document, in one object.
constexpr const char* TRACES = R"(
  return {native: typeof window.__PELMOR_NATIVE__, emit: typeof window.__pelmorNativeEmit,
          ready: typeof window.__pelmorNotificationsReady,
          screens: document.getElementsByTagName('pelmor-splash').length,
          styles: document.getElementsByTagName('style').length,
          engineFetch: String(window.fetch).includes('[native code]'),
          engineNotification: typeof Notification !== 'function' ||
                              String(Notification).includes('[native code]')};)";

// The result TRACES must give when the script did nothing: no bridge globals, no splash element,
// no style element, and fetch and Notification still the engine's native functions.
// engineNotification is also true when the engine has no Notification function at all, so an
// engine without one still passes.
const json NO_TRACES = {
    {"native", "undefined"}, {"emit", "undefined"}, {"ready", "undefined"},      {"screens", 0},
    {"styles", 0},           {"engineFetch", true}, {"engineNotification", true}};

// ---- Where the script acts ----

struct ElsewhereCase : Case {
  // OtherHost serves the app page from the same server under the host name localhost. LocalPage
  // serves it as a local page. BlankPage opens about:blank.
  enum Where { OtherHost, LocalPage, BlankPage } where;
};

// Runs LeavesNoTraceAndCallsNothing once for each ElsewhereCase.
class BridgeElsewhere : public BridgeTest, public ::testing::WithParamInterface<ElsewhereCase> {};

// On each of these pages the script must leave no globals, elements or wrapped functions behind,
// and it must make no native call.
TEST_P(BridgeElsewhere, LeavesNoTraceAndCallsNothing) {
  // The local start.html URL is kept as it is for LocalPage; the other two cases replace it.
  framework::PageUrl url = framework::PageUrl::local("start.html");
  switch (GetParam().where) {
    case ElsewhereCase::OtherHost:
      web->serve_html("/elsewhere.html", APP_PAGE);
      url = framework::PageUrl::external(
          *support::parse_url(web->origin("localhost") + "/elsewhere.html"));
      break;
    case ElsewhereCase::LocalPage:
      // The page content has to be registered before fresh_url opens the window, or there is
      // nothing to load at /start.html.
      setup().local_pages["/start.html"] = {APP_PAGE, "text/html", {}};
      break;
    case ElsewhereCase::BlankPage:
      url = framework::PageUrl::external(*support::parse_url("about:blank"));
      break;
  }
  // The window opens straight at the chosen URL, so this is the only page whose traces are
  // checked.
  auto window = fresh_url(url);
  // Calls of one page arrive in order: once one more has been answered, any the script made
  // at the start have arrived too.
  js(window,
     "await window.__FRAMEWORK_INTERNALS__.invoke('native_info').catch(() => 0); return 0;");
  // A single mismatch in any field, such as one leftover style element, fails the whole
  // comparison.
  EXPECT_EQ(js(window, TRACES), NO_TRACES);
  // The test's own native_info invoke must be absent from calls too; the catch above absorbs its
  // rejection so the JavaScript still returns.
  EXPECT_TRUE(calls.empty());
}

// case_name builds each test name from the first field of the case, for example
// Pages/BridgeElsewhere.LeavesNoTraceAndCallsNothing/OtherHost.
INSTANTIATE_TEST_SUITE_P(Pages, BridgeElsewhere,
                         ::testing::Values(ElsewhereCase{"OtherHost", ElsewhereCase::OtherHost},
                                           ElsewhereCase{"LocalPage", ElsewhereCase::LocalPage},
                                           ElsewhereCase{"BlankPage", ElsewhereCase::BlankPage}),
                         case_name);

// Checks that the script does nothing in a frame, even when it is evaluated inside that frame.
TEST_F(BridgeTest, AFrameOfTheAppGetsNothingEvenWhenTheScriptRunsThere) {
  web->serve_html("/inner.html", APP_PAGE);
  auto window = open_app("/framed.html",
                         "<!doctype html><div id='root'><p>Top</p>"
                         "<iframe src='/inner.html'></iframe></div>");
  // Waits until the frame's document is complete. Without this wait, contentWindow could still
  // hold the frame's initial empty document, which is replaced when inner.html loads, taking any
  // eval results with it.
  ASSERT_TRUE(wait_until([&] {
    return js(window,
              "return "
              "document.querySelector('iframe').contentDocument.readyState;") == "complete";
  }));
  // The window injects into its top frame only; running the script in the frame
  // as well shows that the script itself stays out of frames.
  auto seen = js(window, "const script = " + json(init_script(web->origin())).dump() + R"(;
    const frame = document.querySelector('iframe').contentWindow;
    const before = typeof frame.__PELMOR_NATIVE__;
    frame.eval(script);
    await new Promise((r) => setTimeout(r, 300));
    return {before, native: typeof frame.__PELMOR_NATIVE__, emit: typeof frame.__pelmorNativeEmit,
            screens: frame.document.getElementsByTagName('pelmor-splash').length,
            styles: frame.document.getElementsByTagName('style').length,
            top: typeof window.__PELMOR_NATIVE__};)");
  // before shows the window did not inject into the frame. native, emit, screens and styles after
  // the eval and the 300 ms pause show the script declined to act there. top being object confirms
  // the top frame did get the bridge. The script text is passed through json dump, so frame.eval
  // receives it exactly as injected.
  EXPECT_EQ(seen, json({{"before", "undefined"},
                        {"native", "undefined"},
                        {"emit", "undefined"},
                        {"screens", 0},
                        {"styles", 0},
                        {"top", "object"}}));
}

// Renames the invoke object the script looks for, so only the parts that need no native call can
// run.
TEST_F(BridgeTest, WithoutThePageInvokeFunctionOnlyTheLoadingHoldRuns) {
  // The same script looking for an object the page does not have.
  std::string script = init_script(web->origin());
  // The name is replaced at text level, so the two assertions below require exactly one
  // occurrence. A second, unreplaced occurrence would let part of the script still find the real
  // object.
  const std::string name = "__FRAMEWORK_INTERNALS__";
  const auto at = script.find(name);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(script.find(name, at + 1), std::string::npos);
  script.replace(at, name.size(), "__FRAMEWORK_INTERNALS_ABSENT__");

  // The inline head script runs after the injected script, so __screenAtStart is 1 only if the
  // loading hold has added its splash element before any page script. The viewport meta has
  // maximum-scale=5 so the test can see whether the script changes it.
  auto window = open_app("/no-invoke.html",
                         "<!doctype html><html><head>"
                         "<meta name='viewport' content='width=device-width, maximum-scale=5'>"
                         "<script>window.__screenAtStart = "
                         "document.getElementsByTagName('pelmor-splash').length;</script>"
                         "</head><body><div id='root'><p>Inbox</p></div></body></html>",
                         script);
  // The splash element must go away on its own, even though no start-up command can be made.
  EXPECT_TRUE(wait_until([&] {
    return js(window,
              "return "
              "document.getElementsByTagName('pelmor-splash').length;") == 0;
  }));
  // A Ctrl+0 keydown on the body that is never cancelled shows no zoom-key handling is installed.
  // The single style element must be the splash style. The viewport must be unchanged, and no
  // bridge global or wrapper may exist.
  auto seen = js(window, R"(
    const zoom = new KeyboardEvent('keydown', {key: '0', ctrlKey: true, cancelable: true,
                                               bubbles: true});
    document.body.dispatchEvent(zoom);
    return {screenAtStart: window.__screenAtStart,
            viewport: document.querySelector('meta[name=viewport]').content,
            styles: [...document.getElementsByTagName('style')].map(
                (s) => s.textContent.includes('pelmor-splash')),
            zoomCancelled: zoom.defaultPrevented,
            native: typeof window.__PELMOR_NATIVE__, emit: typeof window.__pelmorNativeEmit,
            ready: typeof window.__pelmorNotificationsReady,
            engineFetch: String(window.fetch).includes('[native code]'),
            engineNotification: String(Notification).includes('[native code]')};)");
  EXPECT_EQ(seen, json({{"screenAtStart", 1},
                        {"viewport", "width=device-width, maximum-scale=5"},
                        {"styles", {true}},
                        {"zoomCancelled", false},
                        {"native", "undefined"},
                        {"emit", "undefined"},
                        {"ready", "undefined"},
                        {"engineFetch", true},
                        {"engineNotification", true}}));
  // No native command may be recorded, because the renamed object is never found.
  EXPECT_TRUE(calls.empty());
}

// installed_bridge yields a script without the loading screen. The other parts must still run: one
// style element (the one with user-select), the bridge object, and a granted permission once
// __pelmorNotificationsReady settles.
TEST_F(BridgeTest, WithoutTheLoadingScreenEverythingElseStillRuns) {
  auto window = open_app("/app.html", APP_PAGE, installed_bridge(web->origin()));
  auto seen = js(window, R"(
    await __pelmorNotificationsReady;
    return {screen: typeof window.__pelmorSplash,
            screens: document.getElementsByTagName('pelmor-splash').length,
            styles: [...document.getElementsByTagName('style')].map(
                (s) => s.textContent.includes('user-select')),
            native: typeof window.__PELMOR_NATIVE__, permission: Notification.permission};)");
  EXPECT_EQ(seen, json({{"screen", "undefined"},
                        {"screens", 0},
                        {"styles", {true}},
                        {"native", "object"},
                        {"permission", "granted"}}));
}

// ---- The bridge object ----

TEST_F(BridgeTest, BridgeObjectHasExactlyItsFourMembersAndCannotChange) {
  // Opens the app with the default script.
  auto window = open_app("/app.html", APP_PAGE);
  // Only the strict-mode assignment is expected to throw, a TypeError on a frozen object. The
  // sloppy-mode replacement, delete and new property are silently ignored, which same and keys
  // then show.
  auto seen = js(window, R"(
    const bridge = window.__PELMOR_NATIVE__;
    const property = Object.getOwnPropertyDescriptor(window, '__PELMOR_NATIVE__');
    let strictAssign = 'no error';
    try { (function () { 'use strict'; bridge.info = null; })(); } catch (e) { strictAssign = e.name; }
    try { window.__PELMOR_NATIVE__ = {}; } catch (e) {}
    try { delete window.__PELMOR_NATIVE__; } catch (e) {}
    try { bridge.extra = 1; } catch (e) {}
    return {keys: Reflect.ownKeys(bridge), frozen: Object.isFrozen(bridge),
            writable: property.writable, enumerable: property.enumerable,
            configurable: property.configurable, strictAssign,
            same: window.__PELMOR_NATIVE__ === bridge, info: typeof bridge.info};)");
  // Reflect.ownKeys returns string keys in creation order, so this checks both that there are
  // exactly four members and their order. The window property must be read-only, hidden from
  // enumeration and non-configurable.
  EXPECT_EQ(seen, json({{"keys", {"info", "addListener", "updateState", "updateRestart"}},
                        {"frozen", true},
                        {"writable", false},
                        {"enumerable", false},
                        {"configurable", false},
                        {"strictAssign", "TypeError"},
                        {"same", true},
                        {"info", "function"}}));
}

// member is the bridge method called, command the native command it must make, and error, when
// set, the rejection that command gives.
struct MemberCase : Case {
  const char* member;
  const char* command;
  std::optional<std::string> error;
};

class BridgeMember : public BridgeTest, public ::testing::WithParamInterface<MemberCase> {};

// The member's promise must settle with the command's own value or rejection reason, and the
// command must be made once with an empty argument object.
TEST_P(BridgeMember, PassesTheCommandsAnswerOrRejectionUnchanged) {
  const auto& param = GetParam();
  // The error is set before the page opens, so the answer is in place when the member is called.
  if (param.error) answers[param.command].error = param.error;
  const json expected = param.error ? json{{"rejected", *param.error}}
                                    : json{{"value", answers[param.command].value}};
  // A fresh table page is opened for each case.
  auto window = table_page("/app.html", APP_PAGE);
  // The member is called with no arguments. A rejection is returned as the raw reason, so an error
  // string must arrive unwrapped, for example "no info" and not an Error object.
  auto seen = js(window, std::string("const member = '") + param.member + R"(';
    try {
      return {value: await window.__PELMOR_NATIVE__[member]()};
    } catch (e) {
      return {rejected: e};
    })");
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(calls_of(param.command), std::vector<json>{json::object()});
}

// Each member is checked once with a value answer; info and updateRestart are also checked with a
// rejection.
INSTANTIATE_TEST_SUITE_P(
    Members, BridgeMember,
    ::testing::Values(MemberCase{"Info", "info", "native_info", std::nullopt},
                      MemberCase{"InfoRejected", "info", "native_info", "no info"},
                      MemberCase{"UpdateState", "updateState", "update_state", std::nullopt},
                      MemberCase{"UpdateRestart", "updateRestart", "update_restart", std::nullopt},
                      MemberCase{"UpdateRestartRejected", "updateRestart", "update_restart",
                                 "cannot restart"}),
    case_name);

// log is the exact list of tag:payload entries the script must produce, in order.
struct DeliveryCase : Case {
  const char* script;  // adds listeners and emits; `log`, `bridge` and `record`
                       // are given
  json log;
};

class BridgeDelivery : public BridgeTest, public ::testing::WithParamInterface<DeliveryCase> {};

// The case script is appended after the preamble that defines log, bridge and record, and the page
// returns log once the script has finished.
TEST_P(BridgeDelivery, CallsTheListenersOfTheEvent) {
  auto window = fresh_page("/delivery.html", APP_PAGE);
  auto seen = js(window, std::string(R"(
    const log = [];
    const bridge = window.__PELMOR_NATIVE__;
    const record = (tag) => (payload) => log.push(tag + ':' + JSON.stringify(payload));
    )") + GetParam().script + "\nreturn log;");
  EXPECT_EQ(seen, GetParam().log);
}

// The expected logs fix these delivery rules. A listener added twice is called twice, in the order
// added. A throwing listener does not stop later ones. A listener added during a delivery first
// hears the next emit. A listener removed during a delivery still hears that one. remove takes out
// every occurrence of the function and can be called again. Event names such as toString,
// __proto__ or constructor never reach object built-ins: only the listener really added for
// constructor hears it.
INSTANTIATE_TEST_SUITE_P(Listeners, BridgeDelivery,
                         ::testing::Values(DeliveryCase{"InTheOrderAdded",
                                                        R"(
          const f = record('f');
          await bridge.addListener('update', f);
          await bridge.addListener('update', record('g'));
          await bridge.addListener('update', f);
          __pelmorNativeEmit('update', 1);)",
                                                        {"f:1", "g:1", "f:1"}},
                                           DeliveryCase{
                                               "AsTheShellSendsIt",
                                               R"(
          await bridge.addListener('update', record('f'));
          window.__pelmorNativeEmit&&window.__pelmorNativeEmit("update",{"state":"ready","version":"1.2.0"}))",
                                               {R"(f:{"state":"ready","version":"1.2.0"})"}},
                                           DeliveryCase{"AThrowingListenerIsSkipped",
                                                        R"(
          await bridge.addListener('update', record('f'));
          await bridge.addListener('update', (p) => { log.push('t:' + p); throw new Error('x'); });
          await bridge.addListener('update', record('g'));
          __pelmorNativeEmit('update', 1);)",
                                                        {"f:1", "t:1", "g:1"}},
                                           DeliveryCase{"AddedDuringADeliveryHearsTheNext",
                                                        R"(
          await bridge.addListener('update', (p) => {
            log.push('f:' + p);
            if (p === 1) bridge.addListener('update', record('h'));
          });
          await bridge.addListener('update', record('g'));
          __pelmorNativeEmit('update', 1);
          __pelmorNativeEmit('update', 2);)",
                                                        {"f:1", "g:1", "f:2", "g:2", "h:2"}},
                                           DeliveryCase{"RemovedDuringADeliveryStillHearsIt",
                                                        R"(
          let second;
          await bridge.addListener('update', (p) => {
            log.push('f:' + p);
            second.remove();
          });
          second = await bridge.addListener('update', record('g'));
          __pelmorNativeEmit('update', 1);
          __pelmorNativeEmit('update', 2);)",
                                                        {"f:1", "g:1", "f:2"}},
                                           DeliveryCase{"RemoveTakesOutEveryOccurrence",
                                                        R"(
          const f = record('f');
          const handle = await bridge.addListener('update', f);
          await bridge.addListener('update', f);
          await bridge.addListener('update', record('g'));
          await handle.remove();
          await handle.remove();
          __pelmorNativeEmit('update', 1);)",
                                                        {"g:1"}},
                                           DeliveryCase{"EventsAreSeparateAndUnheardOnesDropped",
                                                        R"(
          await bridge.addListener('update', record('u'));
          await bridge.addListener('constructor', record('c'));
          __pelmorNativeEmit('nobody', 1);
          __pelmorNativeEmit('toString', 2);
          __pelmorNativeEmit('__proto__', 3);
          __pelmorNativeEmit('constructor', 4);)",
                                                        {"c:4"}}),
                         case_name);

// ---- Notification ----

TEST_F(BridgeTest, ANotificationBeforeTheStartUpAnswersSendsNothing) {
  // Holds back the answer to notification_permission, so start-up stays pending until release.
  held = {"notification_permission"};
  // The page's own head script builds a Notification before start-up has answered and records
  // permission, maxActions and whether the ready promise has settled.
  auto window = open_app("/early.html", R"(<!doctype html><html><head><script>
      window.__events = [];
      const early = new Notification('early', {body: 'b'});
      early.onshow = early.onerror = (e) => __events.push('early:' + e.type);
      window.__atStart = {permission: Notification.permission, maxActions: Notification.maxActions};
      window.__ready = false;
      __pelmorNotificationsReady.then(() => { window.__ready = true; });
    </script></head><body><div id='root'><p>Inbox</p></div></body></html>)");
  // Once the permission command has been made, start-up is known to be in progress, yet
  // unanswered.
  ASSERT_TRUE(wait_until([&] { return calls_of("notification_permission").size() == 1; }));
  // Before the answer, permission reads default, maxActions reads 0 and the ready promise is still
  // pending.
  EXPECT_EQ(js(window, "return {atStart: __atStart, ready: __ready};"),
            json({{"atStart", {{"permission", "default"}, {"maxActions", 0}}}, {"ready", false}}));

  release("notification_permission");
  // After release, a Notification made after ready fires show. __events stays empty, so the early
  // notification never fires show or error.
  auto seen = js(window, R"(
    await __pelmorNotificationsReady;
    const late = new Notification('late');
    const fired = await new Promise((resolve) => {
      late.onshow = late.onerror = (e) => resolve(e.type);
    });
    return {permission: Notification.permission, fired, events: __events};)");
  EXPECT_EQ(seen, json({{"permission", "granted"}, {"fired", "show"}, {"events", json::array()}}));
  // Only the late notification reaches notify, with an empty body, silent false and no actions as
  // defaults.
  EXPECT_EQ(
      calls_of("notify"),
      std::vector<json>(
          {{{"title", "late"}, {"body", ""}, {"silent", false}, {"actions", json::array()}}}));
  // Each start-up command is made exactly once, even though a Notification was built twice.
  EXPECT_EQ(calls_of("notification_permission").size(), 1u);
  EXPECT_EQ(calls_of("notification_max_actions").size(), 1u);
}

// CommandAnswer takes a value and an optional error, as in {"granted", {}} or {nullptr, "no
// service"}.
struct StartUpCase : Case {
  CommandAnswer permission;
  CommandAnswer max_actions;
  json seen;  // permission and maxActions once ready
};

class BridgeStartUp : public BridgeTest, public ::testing::WithParamInterface<StartUpCase> {};

// The ready promise must fulfil with undefined, and Notification must then report the answers as
// the case expects.
TEST_P(BridgeStartUp, ReadyFulfilsWithTheAnswersTaken) {
  answers["notification_permission"] = GetParam().permission;
  answers["notification_max_actions"] = GetParam().max_actions;
  auto window = fresh_page("/start-up.html", APP_PAGE);
  auto seen = js(window, R"(
    const value = await __pelmorNotificationsReady;
    return {value: value === undefined, permission: Notification.permission,
            maxActions: Notification.maxActions};)");
  // value is added here, so every case also requires the fulfilment value to be undefined.
  json expected = GetParam().seen;
  expected["value"] = true;
  EXPECT_EQ(seen, expected);
}

// When both commands fail, ready still fulfils, with default and 0. A max-actions answer of "many"
// gives 0, while the string "2" gives 2.
INSTANTIATE_TEST_SUITE_P(
    Answers, BridgeStartUp,
    ::testing::Values(
        StartUpCase{
            "Granted", {"granted", {}}, {0, {}}, {{"permission", "granted"}, {"maxActions", 0}}},
        StartUpCase{"BothFail",
                    {nullptr, "no service"},
                    {nullptr, "no service"},
                    {{"permission", "default"}, {"maxActions", 0}}},
        StartUpCase{
            "Denied", {"denied", {}}, {"many", {}}, {{"permission", "denied"}, {"maxActions", 0}}},
        StartUpCase{"TwoButtons",
                    {"granted", {}},
                    {"2", {}},
                    {{"permission", "granted"}, {"maxActions", 2}}}),
    case_name);

// max_actions is the answer to notification_max_actions, and tag is what n.tag must read.
struct NotifyCase : Case {
  int max_actions;
  const char* arguments;  // of the constructor, as JavaScript
  json sent;              // the arguments of notify
  const char* tag;
};

class BridgeNotify : public BridgeTest, public ::testing::WithParamInterface<NotifyCase> {};

// The max-actions answer is set before the page opens, because it is read at start-up.
TEST_P(BridgeNotify, SendsTheNotifyArguments) {
  answers["notification_max_actions"].value = GetParam().max_actions;
  auto window = fresh_page("/notify.html", APP_PAGE);
  // The arguments are spread into the constructor. data must be the very object passed in,
  // compared by identity and not by content.
  auto seen = js(window, std::string("await __pelmorNotificationsReady;\nconst args = [") +
                             GetParam().arguments + R"(];
    const n = new Notification(...args);
    await new Promise((resolve) => { n.onshow = n.onerror = resolve; });
    return {title: n.title, body: n.body, silent: n.silent, tag: n.tag,
            data: n.data === (args[1] || {}).data};)");
  const json& sent = GetParam().sent;
  // The object's title, body and silent must match what was sent to notify. The tag is checked on
  // the object only, since notify never receives one.
  EXPECT_EQ(seen, json({{"title", sent["title"]},
                        {"body", sent["body"]},
                        {"silent", sent["silent"]},
                        {"tag", GetParam().tag},
                        {"data", true}}));
  EXPECT_EQ(calls_of("notify"), std::vector<json>{sent});
}

// Conversions: 42 becomes "42", body 7 becomes "7", silent 'yes' becomes true, null texts become
// "", and silent 0 becomes false. In FirstValidButtonsUpToMaxActions with a maximum of 2, null is
// skipped, n is skipped because its path is the number 5, x has no path, and the first a has no
// title. The next a and b are sent, without the icon, and c is cut off by the limit. Action '0'
// indexes an array of paths.
INSTANTIATE_TEST_SUITE_P(
    Options, BridgeNotify,
    ::testing::Values(
        NotifyCase{
            "TitleOnly",
            0,
            "'New mail'",
            {{"title", "New mail"}, {"body", ""}, {"silent", false}, {"actions", json::array()}},
            ""},
        NotifyCase{"TextsConverted",
                   0,
                   "42, {body: 7, tag: 9, silent: 'yes'}",
                   {{"title", "42"}, {"body", "7"}, {"silent", true}, {"actions", json::array()}},
                   "9"},
        NotifyCase{"NullTexts",
                   0,
                   "'T', {body: null, tag: null, silent: 0}",
                   {{"title", "T"}, {"body", ""}, {"silent", false}, {"actions", json::array()}},
                   ""},
        NotifyCase{"TargetPath",
                   0,
                   "'T', {data: {url: '/mail/7'}}",
                   {{"title", "T"},
                    {"body", ""},
                    {"silent", false},
                    {"path", "/mail/7"},
                    {"actions", json::array()}},
                   ""},
        NotifyCase{"UrlThatIsNoTextLeftOut",
                   0,
                   "'T', {data: {url: 7}}",
                   {{"title", "T"}, {"body", ""}, {"silent", false}, {"actions", json::array()}},
                   ""},
        NotifyCase{"NoButtonsWhenTheShellTakesNone",
                   0,
                   "'T', {data: {actions: {a: '/a'}}, actions: [{action: 'a', "
                   "title: 'A'}]}",
                   {{"title", "T"}, {"body", ""}, {"silent", false}, {"actions", json::array()}},
                   ""},
        NotifyCase{"FirstValidButtonsUpToMaxActions",
                   2,
                   "'T', {data: {actions: {a: '/a', b: '/b', c: '/c', n: 5}}, "
                   "actions: [null, "
                   "{action: 'n', title: 'N'}, {action: 'x', title: 'X'}, {action: "
                   "'a'}, "
                   "{action: 'a', title: 'A', icon: 'i'}, {action: 'b', title: 'B'}, "
                   "{action: 'c', title: 'C'}]}",
                   {{"title", "T"},
                    {"body", ""},
                    {"silent", false},
                    {"actions",
                     {{{"id", "a"}, {"title", "A"}, {"path", "/a"}},
                      {{"id", "b"}, {"title", "B"}, {"path", "/b"}}}}},
                   ""},
        NotifyCase{"ButtonPathsFromAnArray",
                   1,
                   "'T', {data: {actions: ['/zero']}, actions: [{action: '0', "
                   "title: 'Zero'}]}",
                   {{"title", "T"},
                    {"body", ""},
                    {"silent", false},
                    {"actions", {{{"id", "0"}, {"title", "Zero"}, {"path", "/zero"}}}}},
                   ""}),
    case_name);

// notify_error makes notify reject, and onshow_throws makes the page's onshow handler throw.
struct EventCase : Case {
  std::optional<std::string> notify_error;
  bool onshow_throws;
  json log;
};

class BridgeNotificationEvents : public BridgeTest,
                                 public ::testing::WithParamInterface<EventCase> {};

// Only one of show or error reaches the page. close is called before the outcome, and no click or
// close event appears in any expected log.
TEST_P(BridgeNotificationEvents, FireShowOrError) {
  answers["notify"].error = GetParam().notify_error;
  auto window = table_page("/app.html", APP_PAGE);
  // Each log entry records whether this is the notification and the event's bubbles and cancelable
  // flags. The promise resolves on listeners added last, and the zero timeout waits one more turn
  // for any event that would follow.
  auto seen = js(window, std::string("const onshowThrows = ") +
                             (GetParam().onshow_throws ? "true" : "false") + R"(;
    await __pelmorNotificationsReady;
    const log = [];
    const n = new Notification('T');
    n.onshow = function (e) {
      log.push('onshow:' + (this === n) + ':' + e.bubbles + ':' + e.cancelable);
      if (onshowThrows) throw new Error('page bug');
    };
    n.onerror = function (e) { log.push('onerror:' + (this === n) + ':' + e.bubbles + ':' + e.cancelable); };
    n.onclick = n.onclose = (e) => log.push('on' + e.type);
    for (const type of ['show', 'error', 'click', 'close']) n.addEventListener(type, () => log.push(type));
    n.close();
    // The last listener of either outcome, then one more turn for anything that would follow.
    await new Promise((resolve) => {
      n.addEventListener('show', resolve);
      n.addEventListener('error', resolve);
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    return log;)");
  EXPECT_EQ(seen, GetParam().log);
}

// When onshow throws, the show listener added with addEventListener is not logged. The error
// handler and error listener run instead.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BridgeNotificationEvents,
    ::testing::Values(EventCase{"Shown", std::nullopt, false, {"onshow:true:false:false", "show"}},
                      EventCase{
                          "Refused", "no banner", false, {"onerror:true:false:false", "error"}},
                      EventCase{"ThrowingOnshow",
                                std::nullopt,
                                true,
                                {"onshow:true:false:false", "onerror:true:false:false", "error"}}),
    case_name);

// answer is what request_notification_permission gives, and banners is the number of notify calls
// a later Notification must cause.
struct RequestCase : Case {
  CommandAnswer answer;
  const char* permission;  // answered, handed to the callback and kept
  std::size_t banners;     // notify calls of a Notification made afterwards
};

class BridgeRequestPermission : public BridgeTest,
                                public ::testing::WithParamInterface<RequestCase> {};

// requestPermission must both resolve with the permission and hand it to a callback, and
// Notification.permission must keep it.
TEST_P(BridgeRequestPermission, AnswersAndKeepsThePermission) {
  answers["request_notification_permission"] = GetParam().answer;
  auto window = fresh_page("/request.html", APP_PAGE);
  auto seen = js(window, R"(
    await __pelmorNotificationsReady;
    const handed = [];
    const answered = await Notification.requestPermission((p) => handed.push(p));
    const withoutCallback = await Notification.requestPermission();
    new Notification('after');
    return {answered, withoutCallback, handed, permission: Notification.permission};)");
  const std::string p = GetParam().permission;
  EXPECT_EQ(seen,
            json({{"answered", p}, {"withoutCallback", p}, {"handed", {p}}, {"permission", p}}));
  // Both requests reach the native side; the second is not answered from the first.
  EXPECT_EQ(calls_of("request_notification_permission").size(), 2u);
  // With denied, the later Notification sends nothing. When the request fails, the permission
  // taken at start-up, granted here, stays, and one notify is sent.
  EXPECT_EQ(settled_calls_of("notify", GetParam().banners).size(), GetParam().banners);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BridgeRequestPermission,
    ::testing::Values(RequestCase{"Denied", {"denied", {}}, "denied", 0},
                      RequestCase{"FailedKeepsTheOld", {nullptr, "no prompt"}, "granted", 1}),
    case_name);

// banners is 1 when the permission lets the worker's notification through and 0 when it does not.
struct ServiceWorkerCase : Case {
  const char* permission;
  std::size_t banners;
};

class BridgeShowNotification : public BridgeTest,
                               public ::testing::WithParamInterface<ServiceWorkerCase> {};

// showNotification is called with a null this, so it cannot depend on a real registration. It must
// resolve with undefined for every permission, and send notify only when granted.
TEST_P(BridgeShowNotification, ResolvesWhateverThePermission) {
  answers["notification_permission"].value = GetParam().permission;
  auto window = fresh_page("/worker.html", APP_PAGE);
  auto seen = js(window, R"(
    if (typeof ServiceWorkerRegistration !== 'function') return 'no service workers';
    await __pelmorNotificationsReady;
    const answer = await ServiceWorkerRegistration.prototype.showNotification.call(
        null, 'From worker', {body: 'B', data: {url: '/mail/1'}});
    return answer === undefined ? 'resolved' : answer;)");
  // Engines without ServiceWorkerRegistration skip the case instead of failing it.
  if (seen == "no service workers") GTEST_SKIP() << "the engine has no service workers";
  EXPECT_EQ(seen, "resolved");
  std::vector<json> expected;
  // The worker's options map the same way as the constructor's: data.url becomes path, and actions
  // stay empty.
  if (GetParam().banners) {
    expected.push_back({{"title", "From worker"},
                        {"body", "B"},
                        {"silent", false},
                        {"path", "/mail/1"},
                        {"actions", json::array()}});
  }
  // settled_calls_of is given the count expected, 0 or 1.
  EXPECT_EQ(settled_calls_of("notify", expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Permissions, BridgeShowNotification,
                         ::testing::Values(ServiceWorkerCase{"Granted", "granted", 1},
                                           ServiceWorkerCase{"Denied", "denied", 0}),
                         case_name);

// ---- The sound after a sent mail ----

struct SendCase : Case {
  // request is evaluated in the page, settled is the text the page returns, and sound tells
  // whether one sent sound must be played.
  const char* request;  // a fetch call, as JavaScript
  const char* settled;  // how the page's promise settles
  bool sound;
};

class BridgeSendSound : public BridgeTest, public ::testing::WithParamInterface<SendCase> {
 protected:
  // The routes are served once for the whole suite. Every send-like path answers with empty JSON,
  // and the w5 path answers with status 500.
  static void SetUpTestSuite() {
    for (const char* path :
         {"/v1/workspace/w1/send", "/v1/workspace/w1/send/", "/v1/workspace/w1/send/now",
          "/v1/workspace//send", "/v1/Workspace/w1/send"}) {
      web->serve(path, {"{}", "application/json", {}});
    }
    web->serve("/v1/workspace/w5/send", {"{}", "application/json", {}, 500});
  }
};

TEST_P(BridgeSendSound, PlaysOnlyForASuccessfulSend) {
  auto window = table_page("/app.html", APP_PAGE);
  // other holds the localhost origin, so the OtherOrigin case reaches a different origin from the
  // app page.
  auto seen = js(window, "const other = '" + web->origin("localhost") +
                             "';\nconst settled = await " + GetParam().request +
                             R"(.then(
        (response) => 'status ' + response.status, (error) => 'rejected ' + error.name);
    return settled;)");
  EXPECT_EQ(seen, GetParam().settled);
  const std::vector<json> sound = {{{"name", "sent"}}};
  // The expected number of play_sound calls is passed along, and the single call must name the
  // sent sound.
  EXPECT_EQ(settled_calls_of("play_sound", GetParam().sound ? 1 : 0),
            GetParam().sound ? sound : std::vector<json>{});
}

// Sound plays only for a POST, in any letter case, to exactly /v1/workspace/<non-empty id>/send on
// the page's own origin. A closing slash, query and hash are ignored, and Request and URL
// arguments count. A GET in the init overrides a POST Request. Further segments, an empty id,
// different path case, status 500 and a rejected cross-origin fetch play nothing.
INSTANTIATE_TEST_SUITE_P(
    Requests, BridgeSendSound,
    ::testing::Values(
        SendCase{"Post", "fetch('/v1/workspace/w1/send', {method: 'POST', body: '{}'})",
                 "status 200", true},
        SendCase{"ClosingSlashAndQuery",
                 "fetch('/v1/workspace/w1/send/?draft=2#top', {method: 'POST'})", "status 200",
                 true},
        SendCase{"LowerCaseMethod", "fetch('/v1/workspace/w1/send', {method: 'post'})",
                 "status 200", true},
        SendCase{"RequestObject", "fetch(new Request('/v1/workspace/w1/send', {method: 'POST'}))",
                 "status 200", true},
        SendCase{"UrlObject",
                 "fetch(new URL('/v1/workspace/w1/send', location.href), "
                 "{method: 'POST'})",
                 "status 200", true},
        SendCase{"Get", "fetch('/v1/workspace/w1/send')", "status 200", false},
        SendCase{"RequestMadeGetBySettings",
                 "fetch(new Request('/v1/workspace/w1/send', {method: "
                 "'POST'}), {method: 'GET'})",
                 "status 200", false},
        SendCase{"FurtherSegment", "fetch('/v1/workspace/w1/send/now', {method: 'POST'})",
                 "status 200", false},
        SendCase{"EmptyWorkspace", "fetch('/v1/workspace//send', {method: 'POST'})", "status 200",
                 false},
        SendCase{"OtherLetterCase", "fetch('/v1/Workspace/w1/send', {method: 'POST'})",
                 "status 200", false},
        SendCase{"ServerError", "fetch('/v1/workspace/w5/send', {method: 'POST'})", "status 500",
                 false},
        SendCase{"OtherOrigin", "fetch(other + '/v1/workspace/w1/send', {method: 'POST'})",
                 "rejected TypeError", false}),
    case_name);

// Checks that the wrapped fetch hands back the engine's promise itself, whether the request is a
// send, fails, or is called without a this.
TEST_F(BridgeTest, ThePagesFetchPromiseIsTheEnginesOwn) {
  web->serve("/v1/workspace/w1/send", {"{}", "application/json", {}});
  // Runs before the bridge, so the bridge wraps this recorder and the test sees
  // what it returns.
  const std::string recorder = R"((function () {
    const engineFetch = window.fetch;
    window.__engineAnswers = [];
    window.fetch = function () {
      const answer = engineFetch.apply(this, arguments);
      window.__engineAnswers.push(answer);
      return answer;
    };
  })();
)";
  // The recorder runs first, so the bridge wraps the recorder, and every promise the recorder
  // stores is the one the engine returned.
  auto window = open_app("/app.html", APP_PAGE, recorder + init_script(web->origin()));
  // Port 1 on the loopback address gives a failing request that must reject with TypeError.
  // Calling fetch detached from window must still work and return a status of 200.
  auto seen = js(window, R"(
    const sent = fetch('/v1/workspace/w1/send', {method: 'POST'});
    const failed = fetch('http://127.0.0.1:1/v1/workspace/w1/send', {method: 'POST'});
    const unbound = window.fetch;
    const plain = unbound('/app.html');
    return {sent: sent === __engineAnswers[0], failed: failed === __engineAnswers[1],
            plain: plain === __engineAnswers[2], status: (await sent).status,
            failure: await failed.then(() => 'fulfilled', (e) => e.name),
            plainStatus: (await plain).status};)");
  EXPECT_EQ(seen, json({{"sent", true},
                        {"failed", true},
                        {"plain", true},
                        {"status", 200},
                        {"failure", "TypeError"},
                        {"plainStatus", 200}}));
}

}  // namespace
}  // namespace e2e

// The test binary starts through run_bridge_tests, which receives the command-line arguments.
int main(int argc, char** argv) {
  return e2e::run_bridge_tests(argc, argv);
}
