// The page side of the command channel, loaded into every web process of the program.
//
// It defines the page internals object in the main world of the top frame only, when the
// document's window object is made and so before any other script of the document runs. Frames
// inside a page get nothing, so a call can only come from the top document. Each call travels to
// the program as a user message that carries the top document's URL; the program compares that
// URL with the page it committed and runs the access check before any command sees the call.

#include <webkit2/webkit-web-extension.h>

#include <initializer_list>

#include "channel_protocol.hpp"

namespace {

using namespace framework::channel;

// Takes the engine's own Promise, JSON.stringify and String while the document is still empty,
// so that a page replacing them later changes nothing for the channel.
constexpr const char* DEFINE_INTERNALS = R"JS((function (send, name) {
  'use strict';
  const P = Promise, stringify = JSON.stringify, S = String, freeze = Object.freeze;
  const invoke = function invoke(command, args) {
    return new P(function (resolve, reject) {
      let text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(S(e));
        return;
      }
      if (typeof text !== 'string') {
        reject('the arguments cannot be written as JSON');
        return;
      }
      send(S(command), text, resolve, reject);
    });
  };
  Object.defineProperty(window, name, {
    value: freeze({invoke: freeze(invoke)}),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}))JS";

struct PendingCall {
  JSCValue* resolve;
  JSCValue* reject;
};

void settle(PendingCall* call, JSCValue* fn, JSCValue* value) {
  JSCValue* result = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(value);
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  delete call;
}

void reject_with(PendingCall* call, const char* text) {
  settle(call, call->reject, jsc_value_new_string(jsc_value_get_context(call->reject), text));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    reject_with(call, error ? error->message : "the program did not answer");
    g_clear_error(&error);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(REPLY_TYPE))) {
    reject_with(call, "the program's answer is malformed");
    g_object_unref(reply);
    return;
  }
  gboolean ok = FALSE;
  const char* text = nullptr;
  g_variant_get(parameters, "(b&s)", &ok, &text);
  if (!ok) {
    reject_with(call, text);
  } else if (JSCValue* value =
                 jsc_value_new_from_json(jsc_value_get_context(call->resolve), text)) {
    settle(call, call->resolve, value);
  } else {
    reject_with(call, "the program's answer is not JSON");
  }
  g_object_unref(reply);
}

// Called by `invoke` with the command name, its arguments as JSON text and the promise's two
// functions.
void send_call(const char* name, const char* args, JSCValue* resolve, JSCValue* reject,
               gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  const char* url = webkit_web_page_get_uri(page);
  auto* call = new PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  WebKitUserMessage* message = webkit_user_message_new(
      CALL_MESSAGE, g_variant_new(CALL_TYPE, name ? name : "", args ? args : "{}", url ? url : ""));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* send =
      jsc_value_new_function(context, nullptr, G_CALLBACK(send_call), page, nullptr, G_TYPE_NONE, 4,
                             G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* name = jsc_value_new_string(context, PAGE_INTERNALS_NAME);
  JSCValue* define = jsc_context_evaluate(context, DEFINE_INTERNALS, -1);
  JSCValue* done =
      jsc_value_function_call(define, JSC_TYPE_VALUE, send, JSC_TYPE_VALUE, name, G_TYPE_NONE);
  jsc_context_clear_exception(context);
  for (JSCValue* value : {done, define, name, send}) {
    if (value) g_object_unref(value);
  }
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
