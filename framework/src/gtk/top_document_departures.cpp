#include "gtk/top_document_departures.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "gtk/gobject_ref.hpp"

namespace framework::gtk {

namespace {

constexpr const char* DEPARTURE_WORLD = "framework-departures";

// Called with the origins (serialised) and the message handler's name. Each click or submit
// event is noted at the window's capture phase, and decided once the event has passed the page's
// own listeners: by a listener that is moved behind them at the window, the bubbling phase's last
// stop. An event whose propagation the page stopped, or that does not
// bubble, is left to the engine and its rules.
constexpr const char* CATCH_DEPARTURES = R"JS((function (origins, name) {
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

  // The address if the rules would stop it as a top document, else null.
  const leaving = (text) => {
    let url;
    try {
      url = new URL(text, document.baseURI);
    } catch (e) {
      return null;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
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
  const linkAddress = (event) => {
    if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.altKey || event.metaKey)
      return null;
    const link = linkOf(event);
    if (!link || has(link, 'download') || !inPlace(attr(link, 'target'))) return null;
    let href = attr(link, 'href');
    if (href === null && link.namespaceURI === SVG)
      href = Reflect.apply(getAttributeNS, link, [XLINK, 'href']);
    const url = href === null ? null : leaving(href);
    return url && url.href;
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

  // The address is read only in `decide`: the page's handlers may change a link or a form while
  // the event passes them, and reading a form's fields fires an event of its own at the page.
  const waiting = new WeakSet();
  const watch = (type, addressOf) => {
    const decide = (event) => {
      if (!waiting.has(event)) return;
      waiting.delete(event);
      if (event.defaultPrevented) return;
      const address = addressOf(event);
      if (!address) return;
      event.preventDefault();
      handler.postMessage(address);
    };
    addEventListener(type, (event) => {
      waiting.add(event);
      removeEventListener(type, decide);
      addEventListener(type, decide);
    }, true);
  };
  watch('click', linkAddress);
  watch('submit', formAddress);
}))JS";

}  // namespace

bool catch_departures(WebKitUserContentManager* manager,
                      const std::vector<support::Origin>& origins) {
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          manager, DEPARTURE_MESSAGE, DEPARTURE_WORLD)) {
    return false;
  }
  auto serialised = nlohmann::json::array();
  for (const auto& origin : origins) serialised.push_back(origin.serialize());
  const std::string source = std::string(CATCH_DEPARTURES) + "(" + serialised.dump() + ", " +
                             nlohmann::json(DEPARTURE_MESSAGE).dump() + ");";
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, DEPARTURE_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return true;
}

std::optional<std::string> departure_address(WebKitJavascriptResult* message) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  const GMemory<char> text(jsc_value_to_string(value));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

}  // namespace framework::gtk
