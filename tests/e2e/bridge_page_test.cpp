// The bridge script's page behaviour in the real engine: the application style,
// the pinned viewport, zoom blocking, and back and forward.

#include <gtest/gtest.h>

#include <string>

#include "bridge_fixture.hpp"

namespace e2e {
namespace {

// Builds a minimal document titled "app" with the given head markup and wraps the root markup in a
// div with id 'root'; the selection test reads only id'd elements inside that div, so markup
// outside it goes unchecked.
std::string app_page(const std::string& head, const std::string& root) {
  return "<!doctype html><html><head><title>app</title>" + head + "</head><body><div id='root'>" +
         root + "</div></body></html>";
}

// ---- Application style ----

TEST_F(BridgeTest, OnlyFieldsAndTheTextsWorthCopyingCanBeSelected) {
  // The page's own rule turns selection off on a pre that would otherwise be selectable; its
  // expected pair, none with cursor auto, shows the page's rule wins for selection while the
  // cursor stays the one given to text worth copying.
  auto window =
      open_app("/style.html", app_page("<style>.app-own { -webkit-user-select: none; user-select: "
                                       "none; }</style>",
                                       "<p id='plain'>Inbox</p><input id='input'><textarea "
                                       "id='textarea'></textarea>"
                                       "<div id='editable' contenteditable='true'>x</div>"
                                       "<div id='not-editable' contenteditable='false'>x</div>"
                                       "<pre id='pre'>x</pre><code id='code'>x</code><dl><dd "
                                       "id='dd'>x</dd></dl>"
                                       "<span id='sender' class='thread-sender-address'>a@b</span>"
                                       "<span id='subject' class='thread-email-subject'>Hi</span>"
                                       "<span id='code-class' class='mail-code'>123</span>"
                                       "<span id='note' class='note-prose'>note</span>"
                                       "<pre id='app-own' class='app-own'>x</pre>"));
  // The result is keyed by element id, plus "html" for the document element, so every id'd element
  // under #root needs an entry in the expected object below or the comparison fails.
  auto seen = js(window, R"(
    const style = (element) => getComputedStyle(element);
    const result = {html: [style(document.documentElement).webkitUserSelect,
                           style(document.documentElement).cursor]};
    for (const element of document.querySelectorAll('#root [id]')) {
      result[element.id] = [style(element).webkitUserSelect, style(element).cursor];
    }
    return result;)");
  // The application-wide pair is no selection with the default arrow cursor; fields, editable
  // content, pre, code, dd and the listed classes get text selection with the auto cursor, while
  // contenteditable='false' stays with the application pair.
  const json none = {"none", "default"};
  const json text = {"text", "auto"};
  EXPECT_EQ(seen, json({{"html", none},
                        {"plain", none},
                        {"input", text},
                        {"textarea", text},
                        {"editable", text},
                        {"not-editable", none},
                        {"pre", text},
                        {"code", text},
                        {"dd", text},
                        {"sender", text},
                        {"subject", text},
                        {"code-class", text},
                        {"note", text},
                        {"app-own", {"none", "auto"}}}));
}

// ---- Viewport ----

struct ViewportCase : Case {
  // Markup put into the document head for the case; an empty string leaves the page without a
  // viewport meta.
  const char* head;
  json contents;  // of every viewport element, in document order
};

class BridgeViewport : public BridgeTest, public ::testing::WithParamInterface<ViewportCase> {};

// Each case gets its own path through fresh_page, and the script lists every viewport meta's
// content in document order, prefixed 'outside head: ' when the meta is not a direct child of
// head; since no expected value carries that prefix, every case requires each viewport meta to sit
// in head.
TEST_P(BridgeViewport, IsPinnedAtScaleOne) {
  auto window = fresh_page(std::string("/viewport-") + GetParam().name + ".html",
                           app_page(GetParam().head, "<p>Inbox</p>"));
  auto seen = js(window, R"(
    return [...document.querySelectorAll('meta[name=viewport]')].map(
        (meta) => (meta.parentNode === document.head ? '' : 'outside head: ') + meta.content);)");
  EXPECT_EQ(seen, GetParam().contents);
}

// Traced: 'width=device-width, initial-scale=1, maximum-scale=5' loses maximum-scale=5 and gains
// ', minimum-scale=1, maximum-scale=1, user-scalable=no'; with only scale settings the content
// empties and the added text keeps its leading ', '; ' USER-SCALABLE = yes ' is matched despite
// case and spaces, while initial-scale=2 stays; a page without a meta gets one; of two metas only
// the first is rewritten, its minimum-scale=0.5 replaced.
INSTANTIATE_TEST_SUITE_P(
    Contents, BridgeViewport,
    ::testing::Values(ViewportCase{"ScaleSettingReplaced",
                                   "<meta name='viewport' content='width=device-width, "
                                   "initial-scale=1, "
                                   "maximum-scale=5'>",
                                   {"width=device-width, initial-scale=1, minimum-scale=1, "
                                    "maximum-scale=1, "
                                    "user-scalable=no"}},
                      ViewportCase{"OnlyScaleSettings",
                                   "<meta name='viewport' content='maximum-scale=5, "
                                   "user-scalable=yes'>",
                                   {", minimum-scale=1, maximum-scale=1, user-scalable=no"}},
                      ViewportCase{"AnyLetterCaseAndSpacing",
                                   "<meta name='viewport' content='width=device-width, "
                                   "USER-SCALABLE = yes "
                                   ",initial-scale=2'>",
                                   {"width=device-width,initial-scale=2, minimum-scale=1, "
                                    "maximum-scale=1, "
                                    "user-scalable=no"}},
                      ViewportCase{"NoneGetsOne",
                                   "",
                                   {"width=device-width, initial-scale=1, minimum-scale=1, "
                                    "maximum-scale=1, "
                                    "user-scalable=no"}},
                      ViewportCase{"OnlyTheFirst",
                                   "<meta name='viewport' content='width=500, minimum-scale=0.5'>"
                                   "<meta name='viewport' content='width=device-width, "
                                   "maximum-scale=3'>",
                                   {"width=500, minimum-scale=1, maximum-scale=1, user-scalable=no",
                                    "width=device-width, maximum-scale=3"}}),
    case_name);

// ---- Zoom ----

struct ZoomCase : Case {
  // A JavaScript expression that constructs the event, inserted verbatim into the test script.
  const char* event;  // an event dispatched on the page's body, as JavaScript
  // Whether the event is expected to come back with defaultPrevented set.
  bool cancelled;
};

class BridgeZoom : public BridgeTest, public ::testing::WithParamInterface<ZoomCase> {};

// Gesture events go to document and the others to body, and the test reads only defaultPrevented,
// so a case passes or fails on whether some listener cancelled the event, not on any change of
// zoom.
TEST_P(BridgeZoom, BlocksOnlyZoomingInput) {
  auto window = table_page("/zoom.html", app_page("", "<p>Inbox</p>"));
  auto seen = js(window, std::string("const event = ") + GetParam().event + R"(;
    // A page handler that stops a key at its target must not let a zoom through.
    if (event.type === 'keydown') document.body.addEventListener('keydown', (e) => e.stopPropagation(), {once: true});
    (event.type.startsWith('gesture') ? document : document.body).dispatchEvent(event);
    return event.defaultPrevented;)");
  EXPECT_EQ(seen, GetParam().cancelled);
}

// The init text is joined to the constructor text by string-literal concatenation, so it must be a
// literal; an empty "" leaves a trailing comma, which JavaScript object literals accept.
#define KEY(init) "new KeyboardEvent('keydown', {bubbles: true, cancelable: true, " init "})"
#define WHEEL(init)                                                    \
  "new WheelEvent('wheel', {bubbles: true, cancelable: true, deltaY: " \
  "40, " init "})"

// With Ctrl, or Cmd for 0, the keys +, =, -, shifted _ and 0 are cancelled; adding Alt, using a
// letter, or 0 alone is left alone; a wheel is cancelled only with Ctrl; a gesturestart is always
// cancelled.
INSTANTIATE_TEST_SUITE_P(
    Events, BridgeZoom,
    ::testing::Values(ZoomCase{"CtrlPlus", KEY("key: '+', ctrlKey: true"), true},
                      ZoomCase{"CtrlEquals", KEY("key: '=', ctrlKey: true"), true},
                      ZoomCase{"CtrlMinus", KEY("key: '-', ctrlKey: true"), true},
                      ZoomCase{"CtrlShiftUnderscore",
                               KEY("key: '_', ctrlKey: true, shiftKey: true"), true},
                      ZoomCase{"CtrlZero", KEY("key: '0', ctrlKey: true"), true},
                      ZoomCase{"CmdZero", KEY("key: '0', metaKey: true"), true},
                      ZoomCase{"CtrlAltZero", KEY("key: '0', ctrlKey: true, altKey: true"), false},
                      ZoomCase{"CtrlLetter", KEY("key: 'a', ctrlKey: true"), false},
                      ZoomCase{"ZeroAlone", KEY("key: '0'"), false},
                      ZoomCase{"CtrlWheel", WHEEL("ctrlKey: true"), true},
                      ZoomCase{"Wheel", WHEEL(""), false},
                      ZoomCase{"Pinch", "new Event('gesturestart', {cancelable: true})", true}),
    case_name);

// ---- Back and forward ----

struct HistoryCase : Case {
  // Passed through a single-quoted JavaScript string, so a selector containing a quote would break
  // the script.
  const char* focus;  // selector of the element that has the focus, or ""
  const char* event;  // dispatched on the focused element or the body
  const char* hash;   // where the page is afterwards: "#a" back, "#c" forward,
                      // "#b" stayed
  bool cancelled;
};

class BridgeHistory : public BridgeTest, public ::testing::WithParamInterface<HistoryCase> {};

// The page's own button cancels every keydown it gets, so the claimed case expects cancelled true
// while the page stays at #b.
TEST_P(BridgeHistory, GoesBackAndForwardLikeAnApplication) {
  auto window =
      table_page("/history.html",
                 app_page("",
                          "<p>Inbox</p><input id='input'><textarea id='textarea'></textarea>"
                          "<select id='select'><option>a</option></select>"
                          "<div id='editable' contenteditable='true'>x</div>"
                          "<button id='claims'>claims Alt+Left</button>"
                          "<script>document.getElementById('claims').addEventListener('keydown'"
                          ", "
                          "(e) => e.preventDefault());</script>"));
  // The script pushes #a, #b, #c, then goes back once and waits for that popstate, leaving the
  // page at #b with one entry on each side; hence "#a" is a back move and "#c" a forward one.
  // Afterwards it waits 400 ms when staying is expected and up to 5000 ms when a move is, so a
  // staying case ends quickly but would miss a navigation that comes later than 400 ms.
  auto seen =
      js(window, std::string("const focus = '") + GetParam().focus + "', expected = '" +
                     GetParam().hash + "';\nconst makeEvent = () => " + GetParam().event + R"(;
    // The page is the table's: what an earlier case focused goes first.
    if (document.activeElement) document.activeElement.blur();
    for (const hash of ['#a', '#b', '#c']) history.pushState(null, '', hash);
    await new Promise((resolve) => { addEventListener('popstate', resolve, {once: true});
                                     history.back(); });
    const target = focus ? document.querySelector(focus) : document.body;
    if (focus) target.focus();
    const event = makeEvent();
    target.dispatchEvent(event);
    // A move shows as a popstate event; staying put, as none within a while.
    await new Promise((resolve) => { addEventListener('popstate', resolve, {once: true});
                                     setTimeout(resolve, expected === '#b' ? 400 : 5000); });
    return {hash: location.hash, cancelled: event.defaultPrevented};)");
  // Both where the page ended up and whether the event was cancelled must match; a navigation that
  // happens without cancelling the event still fails.
  EXPECT_EQ(seen, json({{"hash", GetParam().hash}, {"cancelled", GetParam().cancelled}}));
}

// The button number is stringized; in MouseEvent.button, 1 is the middle button, 3 back and 4
// forward.
#define MOUSE(type, button) \
  "new MouseEvent('" type "', {bubbles: true, cancelable: true, button: " #button "})"

// Alt+Left and Alt+Right move and are cancelled; extra Shift or Ctrl, or Cmd+[, do nothing; in an
// input, textarea, select or editable content Alt+Left stays with the element; the back button
// moves on mouseup even in a field, its mousedown is only cancelled, and the middle button is
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BridgeHistory,
    ::testing::Values(
        HistoryCase{"AltLeft", "", KEY("key: 'ArrowLeft', altKey: true"), "#a", true},
        HistoryCase{"AltRight", "", KEY("key: 'ArrowRight', altKey: true"), "#c", true},
        HistoryCase{"ShiftAltLeft", "", KEY("key: 'ArrowLeft', altKey: true, shiftKey: true"), "#b",
                    false},
        HistoryCase{"CtrlAltLeft", "", KEY("key: 'ArrowLeft', altKey: true, ctrlKey: true"), "#b",
                    false},
        HistoryCase{"CmdBracketIsForMacs", "", KEY("key: '[', metaKey: true"), "#b", false},
        HistoryCase{"AltLeftInAnInput", "#input", KEY("key: 'ArrowLeft', altKey: true"), "#b",
                    false},
        HistoryCase{"AltLeftInATextarea", "#textarea", KEY("key: 'ArrowLeft', altKey: true"), "#b",
                    false},
        HistoryCase{"AltLeftInASelect", "#select", KEY("key: 'ArrowLeft', altKey: true"), "#b",
                    false},
        HistoryCase{"AltLeftInEditableContent", "#editable", KEY("key: 'ArrowLeft', altKey: true"),
                    "#b", false},
        HistoryCase{"AltLeftClaimedByThePage", "#claims", KEY("key: 'ArrowLeft', altKey: true"),
                    "#b", true},
        HistoryCase{"BackButtonEvenInAField", "#input", MOUSE("mouseup", 3), "#a", true},
        HistoryCase{"ForwardButton", "", MOUSE("mouseup", 4), "#c", true},
        HistoryCase{"BackButtonPressOnlyCancelled", "", MOUSE("mousedown", 3), "#b", true},
        HistoryCase{"MiddleButtonUntouched", "", MOUSE("mouseup", 1), "#b", false}),
    case_name);

}  // namespace
}  // namespace e2e

// The test binary starts through run_bridge_tests, which is handed the command line unchanged.
int main(int argc, char** argv) {
  return e2e::run_bridge_tests(argc, argv);
}
