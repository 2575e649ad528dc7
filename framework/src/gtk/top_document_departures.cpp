/*
 * Injects a page script into every frame that catches the top document's link activations and form
 * submissions that the content rules would stop, cancels them in the page and posts each as a
 * script message; read_departure turns such a message back into a Departure. catch_departures
 * registers the message handler and then adds the script, in one world of their own. The script
 * receives its settings (origins, message name, whether new windows are taken) by being called
 * with them as JSON literals. DEPARTURE_MESSAGE is both the handler's name and the name the script
 * looks up, so the two must stay the same.
 */
#include "gtk/top_document_departures.hpp"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "gtk/gobject_ref.hpp"

namespace framework::gtk {

namespace {

// The handler and the script are both placed in this named world, so the script's lookup in
// window.webkit.messageHandlers finds the handler registered here.
constexpr const char* DEPARTURE_WORLD = "framework-departures";

// Called with the origins (serialised), the message handler's name and whether the window takes
// new windows; it runs in every frame. In the top document each click, auxiliary click or submit
// event is noted at the window's capture phase, and decided once the event has passed the page's
// own listeners: by a listener that is moved behind them at the window, the bubbling phase's last
// stop. An event whose propagation the page stopped, or that does not bubble, is left to the
// engine and its rules. A click for a new window on a link that the engine saves is reported at
// the capture phase, in every frame, where the page cannot stop it first.
constexpr const char* CATCH_DEPARTURES = R"JS((function (origins, name, newWindows) {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[name];
  if (!handler) return;
  // A form's named controls shadow its own properties, so attributes are read through Element.
  const { getAttribute, getAttributeNS, hasAttribute } = Element.prototype;
  const attr = (element, name) => Reflect.apply(getAttribute, element, [name]);
  const has = (element, name) => Reflect.apply(hasAttribute, element, [name]);
  const HTML = 'http://www.w3.org/1999/xhtml', SVG = 'http://www.w3.org/2000/svg';
  const XLINK = 'http://www.w3.org/1999/xlink';
  const lower = (text) => text.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));

  const resolve = (text) => {
    try {
      return new URL(text, document.baseURI);
    } catch (e) {
      return null;
    }
  };
  // The address if the rules would stop it as a top document, else null.
  const leaving = (text) => {
    const url = resolve(text);
    if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) return null;
    return origins.includes(url.origin) ? null : url;
  };
  // Whether a link or form naming `target` (null: none) replaces the top document itself.
  const inPlace = (target) => {
    if (target === null) {
      const base = document.querySelector('base[target]');
      target = base ? attr(base, 'target') : '';
    }
    target = lower(target);
    return target === '' || target === '_self' || target === '_top' || target === '_parent';
  };

  // The address a link names as written, or null.
  const hrefOf = (link) => {
    const href = attr(link, 'href');
    if (href !== null || link.namespaceURI !== SVG) return href;
    return Reflect.apply(getAttributeNS, link, [XLINK, 'href']);
  };
  // Whether the engine saves what a link leads to rather than following it: only an HTML link
  // that names a download to this document's own origin (blob: addresses included) or to a data:
  // address. It ignores the attribute anywhere else, so such a link is a link like any other.
  const saves = (link, url) =>
    link.namespaceURI === HTML && has(link, 'download') &&
    (url.protocol === 'data:' || (url.origin !== 'null' && url.origin === self.origin));

  // The link a click activates: the nearest on its path, unless a control comes first.
  const CONTROLS = new Set(['button', 'input', 'label', 'select', 'summary', 'textarea']);
  const linkOf = (event) => {
    for (const node of event.composedPath()) {
      if (!(node instanceof Element)) continue;
      const tag = node.localName, space = node.namespaceURI;
      if (space === HTML && (tag === 'a' || tag === 'area')) return node;
      if (space === SVG && tag === 'a') return node;
      if (space === HTML && CONTROLS.has(tag)) return null;
    }
    return null;
  };
  // The program's rule for a click that asks for a new window: the middle button, or Ctrl or
  // Shift with the first button (which a key's click has too).
  const asksForNewWindow = (event) =>
    event.button === 1 || (event.button === 0 && (event.ctrlKey || event.shiftKey));
  // There a click edits (a middle click pastes) and follows no link.
  const inEditableText = (node) => {
    while (node && !(node instanceof HTMLElement)) node = node.parentElement;
    return !!node && node.isContentEditable;
  };
  // A click that asks for a new window goes to the program wherever its link leads, when the
  // window takes new windows; a plain one only when it would replace the top document with one
  // the rules stop. A link that the engine saves stays its download, whatever the keys: the
  // program hears of such a click for a new window only so as not to take it for a request for one.
  const linkDeparture = (event) => {
    const link = linkOf(event);
    const href = link ? hrefOf(link) : null;
    if (href === null) return null;
    const newWindow = newWindows && asksForNewWindow(event);
    let url = null;
    if (newWindow) {
      if (!inEditableText(link)) url = resolve(href);
    } else if (event.button === 0 && !event.altKey && !event.metaKey &&
               inPlace(attr(link, 'target'))) {
      url = leaving(href);
    }
    if (!url) return null;
    if (saves(link, url)) return newWindow ? {address: url.href, download: true} : null;
    return {address: url.href, button: event.button, ctrlKey: event.ctrlKey,
            shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey};
  };

  // Where a submission goes: the submitter's own settings first, then the form's. Only the
  // engine's own submit event submits (requestSubmit() fires one too); one that a script dispatches
  // goes nowhere. Clicks are another matter: a script's link.click() does navigate.
  const formAddress = (event) => {
    const form = event.target, submitter = event.submitter;
    if (!event.isTrusted || !(form instanceof HTMLFormElement)) return null;
    const pick = (own, formName) =>
      submitter && has(submitter, own) ? attr(submitter, own) : attr(form, formName);
    const method = lower(pick('formmethod', 'method') || '');
    if (method === 'dialog' || !inPlace(pick('formtarget', 'target'))) return null;
    const url = leaving(pick('formaction', 'action') || document.URL);
    if (!url || method === 'post') return url && url.href;
    // A GET submission carries its fields as the query, as the engine would write them.
    const query = new URLSearchParams();
    try {
      for (const [field, value] of new FormData(form, submitter || null))
        query.append(field, typeof value === 'string' ? value : value.name);
    } catch (e) {
      return null;
    }
    const hash = url.hash;
    url.search = '';
    url.hash = '';
    return url.href + '?' + query.toString() + hash;
  };

  const formDeparture = (event) => {
    const address = formAddress(event);
    return address && {address};
  };

  // The departure is read only in `decide`: the page's handlers may change a link or a form while
  // the event passes them, and reading a form's fields fires an event of its own at the page. A
  // download's click is reported again there, with the address its link has by then.
  const waiting = new WeakSet();
  const watch = (type, departureOf) => {
    const decide = (event) => {
      if (!waiting.has(event)) return;
      waiting.delete(event);
      if (event.defaultPrevented) return;
      const departure = departureOf(event);
      if (!departure) return;
      if (!departure.download) event.preventDefault();
      handler.postMessage(departure);
    };
    addEventListener(type, (event) => {
      waiting.add(event);
      removeEventListener(type, decide);
      addEventListener(type, decide);
    }, true);
  };
  // The engine asks about a download's navigation after the click has passed the page, which may
  // stop it on its way: the program hears of the click as it sets out. One that the page cancels
  // leads nowhere, and its report is withdrawn once the click is over.
  const reportDownload = (event) => {
    const departure = linkDeparture(event);
    if (!departure || !departure.download) return;
    handler.postMessage(departure);
    setTimeout(() => {
      if (event.defaultPrevented)
        handler.postMessage({address: departure.address, withdrawn: true});
    });
  };
  // A middle click fires no click event, only an auxiliary one.
  for (const type of ['click', 'auxclick']) addEventListener(type, reportDownload, true);
  if (window !== top) return;
  watch('click', linkDeparture);
  watch('auxclick', linkDeparture);
  watch('submit', formDeparture);
}))JS";

}  // namespace

bool catch_departures(WebKitUserContentManager* manager,
                      const std::vector<support::Origin>& origins, bool new_windows) {
  // The handler is registered before the script is added: when registration fails, the function
  // returns before any script exists, so nothing is left half set up.
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          manager, DEPARTURE_MESSAGE, DEPARTURE_WORLD)) {
    return false;
  }
  // Each origin goes in serialised, the same form the script compares with URL.origin.
  auto serialised = nlohmann::json::array();
  for (const auto& origin : origins) serialised.push_back(origin.serialize());
  const std::string source = std::string(CATCH_DEPARTURES) + "(" + serialised.dump() + ", " +
                             nlohmann::json(DEPARTURE_MESSAGE).dump() + ", " +
                             (new_windows ? "true" : "false") + ");";
  // Injected into all frames at document start, so the capture-phase listeners are added before
  // the page's own scripts can add theirs. Only the top document goes on to watch clicks and
  // submissions; subframes only report downloads.
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, DEPARTURE_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // Drops this function's reference once the manager has the script.
  webkit_user_script_unref(script);
  return true;
}

namespace {

// The property comes back as a new reference; adopt hands it to the GObjectRef, which releases it.
GObjectRef<JSCValue> property(JSCValue* object, const char* name) {
  return adopt(jsc_value_object_get_property(object, name));
}

// Follows script truthiness: a property the message lacks reads as undefined and so as false.
bool flag(JSCValue* object, const char* name) {
  const auto value = property(object, name);
  return value && jsc_value_to_boolean(value.get());
}

// The DOM numbers the buttons from 0; a key's click has the first one.
PointerButton dom_button(std::int32_t button) {
  // For example, 0 (a plain or keyboard click) gives Primary, 1 gives Middle, and 2 (the secondary
  // button) or any higher number gives Other.
  switch (button) {
    case 0:
      return PointerButton::Primary;
    case 1:
      return PointerButton::Middle;
    default:
      return PointerButton::Other;
  }
}

}  // namespace

// A message that is not an object, or whose address is not a string, gives none.
std::optional<Departure> read_departure(WebKitJavascriptResult* message) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!value || !jsc_value_is_object(value)) return std::nullopt;
  const auto address = property(value, "address");
  if (!address || !jsc_value_is_string(address.get())) return std::nullopt;
  // The converted text is owned by GMemory and freed with it; a failed conversion gives none.
  const GMemory<char> text(jsc_value_to_string(address.get()));
  if (!text) return std::nullopt;
  // The script sends `download` and `withdrawn` in separate messages, so the order of the checks
  // matters only if both were set; then Reported wins.
  Departure departure{text.get(), std::nullopt,
                      flag(value, "download")    ? DownloadClick::Reported
                      : flag(value, "withdrawn") ? DownloadClick::Withdrawn
                                                 : DownloadClick::None};
  // A link's click says how it was made; a submission does not.
  if (const auto button = property(value, "button"); button && jsc_value_is_number(button.get()))
    departure.link =
        LinkActivation{dom_button(jsc_value_to_int32(button.get())), flag(value, "ctrlKey"),
                       flag(value, "shiftKey"), flag(value, "altKey"), flag(value, "metaKey")};
  // A submission message carries only an address, and a download report only an address and
  // `download`, so for both the link stays empty; only a caught link click carries `button`.
  return departure;
}

}  // namespace framework::gtk
