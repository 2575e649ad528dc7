// The smallest page extension that carries a call and its answer as user messages: the limit
// of the engine for a page-to-program round trip. `__benchPing()` resolves with nothing;
// `__benchFetch(index)` asks for piece `index` of a bulk payload and resolves with the text the
// program answers, for the engine's limit on carrying large answers.

#include <webkit2/webkit-web-extension.h>

namespace {

// Completes a ping: takes the reply, ignoring any error, then resolves the page's promise with no
// value and drops the reference on `resolve` that ping took.
void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  auto* resolve = static_cast<JSCValue*>(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  // Called even when the reply is null, so the page's promise always settles.
  JSCValue* done = jsc_value_function_call(resolve, G_TYPE_NONE);
  if (done) g_object_unref(done);
  if (reply) g_object_unref(reply);
  g_object_unref(resolve);
}

// `page` is the user data bound in on_window_object_cleared. The extra reference keeps the
// JavaScript resolve function alive until on_reply runs.
void ping(JSCValue* resolve, gpointer page) {
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page),
                                       webkit_user_message_new("ping", nullptr), nullptr, on_reply,
                                       g_object_ref(resolve));
}

// Resolves with the reply's string. No reply, or a parameter of another type, resolves with an
// empty string, which decodes to zero bytes and fails the page's total check.
void on_fetched(GObject* page, GAsyncResult* result, gpointer data) {
  auto* resolve = static_cast<JSCValue*>(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  GVariant* text = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  const bool usable = text && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING);
  // The string is borrowed from `text`, so `reply` is released only after the call returns.
  JSCValue* done = jsc_value_function_call(
      resolve, G_TYPE_STRING, usable ? g_variant_get_string(text, nullptr) : "", G_TYPE_NONE);
  if (done) g_object_unref(done);
  if (reply) g_object_unref(reply);
  g_object_unref(resolve);
}

// The index arrives from JavaScript as an unsigned int and travels as a uint32 "fetch" message,
// the form answer_fetch in bench/incoming/bare_read.cpp accepts.
void fetch(unsigned index, JSCValue* resolve, gpointer page) {
  webkit_web_page_send_message_to_view(
      WEBKIT_WEB_PAGE(page), webkit_user_message_new("fetch", g_variant_new_uint32(index)), nullptr,
      on_fetched, g_object_ref(resolve));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  // Only the main frame gets the functions; subframes are left alone.
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(ping), page, nullptr,
                                          G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* get = jsc_value_new_function(context, nullptr, G_CALLBACK(fetch), page, nullptr,
                                         G_TYPE_NONE, 2, G_TYPE_UINT, JSC_TYPE_VALUE);
  // The native functions are handed to an evaluated arrow function as arguments, which wraps each
  // in a Promise and stores it on window.
  JSCValue* define = jsc_context_evaluate(
      context,
      "(send, get) => { window.__benchPing = () => new Promise((resolve) => send(resolve)); "
      "window.__benchFetch = (index) => new Promise((resolve) => get(index, resolve)); }",
      -1);
  JSCValue* done =
      jsc_value_function_call(define, JSC_TYPE_VALUE, send, JSC_TYPE_VALUE, get, G_TYPE_NONE);
  // The window's functions keep their own references, so every reference taken here can be
  // released.
  if (done) g_object_unref(done);
  g_object_unref(define);
  g_object_unref(get);
  g_object_unref(send);
  g_object_unref(context);
}

}  // namespace

// WebKit calls this when it loads the module from the extensions directory; from then on each new
// main-frame global object gets the functions.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
