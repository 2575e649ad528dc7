// The page side of the command channel, loaded into every web process of the program.
//
// It defines the page internals object in the main world of the top frame only, when the
// document's window object is made and so before any other script of the document runs. Frames
// inside a page get nothing, so a call can only come from the top document. Each call travels to
// the program as a user message that carries the calling document's URL; the program compares
// that URL with the page it committed and runs the access check before any command sees the call.
// Calls beyond the channel's bounds (channel_flow.hpp) wait here, in the page's own process, and
// the page confirms each bulk answer it takes, so that the program can send the next.

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "channel_flow.hpp"
#include "channel_protocol.hpp"
#include "framework/command_limits.hpp"
#include "gobject_ref.hpp"

namespace {

using namespace framework::channel;
using framework::gtk::GObjectRef;

// Takes the engine's own Promise, JSON.stringify, String and the document's address getter while
// the document is still empty, so that a page replacing them later changes nothing for the
// channel. The address is the document's own: the web page's address moves to a navigation's
// target as soon as it starts, and stays there when that load is stopped or becomes a download,
// while this document is still the one showing.
constexpr const char* DEFINE_INTERNALS = R"JS((function (send, name) {
  'use strict';
  const P = Promise, stringify = JSON.stringify, parse = JSON.parse, S = String;
  const freeze = Object.freeze, apply = Reflect.apply, here = window.location;
  const href = (Object.getOwnPropertyDescriptor(here, 'href') ||
                Object.getOwnPropertyDescriptor(Object.getPrototypeOf(here), 'href')).get;
  const where = function () {
    return apply(href, here, []);
  };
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
      // The name goes as a JSON string, so that a NUL or a lone surrogate in it arrives whole.
      send(stringify(S(command)), text, where, function (ok, answer, framed) {
        if (!framed) {
          reject(answer);
          return;
        }
        let value;
        try {
          value = parse(answer);
        } catch (e) {
          reject(ok ? 'the program\'s answer is not JSON' : 'the program\'s answer is malformed');
          return;
        }
        if (ok) {
          resolve(value);
        } else {
          reject(value);
        }
      });
    });
  };
  Object.defineProperty(window, name, {
    value: freeze({invoke: freeze(invoke)}),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}))JS";

// Hands the answer to the page's waiting call: (ok, text, framed). The program's answer is framed:
// JSON, or an error text as a JSON string; the extension's own error texts are plain.
void settle(GObjectRef<JSCValue> done, bool ok, const char* text, bool framed) {
  JSCValue* result = jsc_value_function_call(done.get(), G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text,
                                             G_TYPE_BOOLEAN, framed, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

// A call of the page, from its making until its answer.
struct PageCall {
  GObjectRef<JSCValue> done;   // settles the call's promise
  GObjectRef<JSCValue> where;  // reads the calling document's address
  std::string command;         // as the page sent it
  std::string wire;            // the call as made; emptied once it went
  std::size_t bytes;           // the wire's length
};

// The calling document's address now; empty when it cannot be read.
std::string address_of(const GObjectRef<JSCValue>& where) {
  JSCValue* value = jsc_value_function_call(where.get(), G_TYPE_NONE);
  std::string address;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    address = text ? text : "";
    g_free(text);
  }
  if (value) g_object_unref(value);
  return address;
}

// The calls of one web page, which stays while the view shows documents: those on their way to the
// program and those waiting for their turn.
using PageCalls = CallFlow<PageCall>;

constexpr const char* CALLS_KEY = "framework-page-calls";

std::shared_ptr<PageCalls> calls_of(WebKitWebPage* page) {
  auto* calls =
      static_cast<std::shared_ptr<PageCalls>*>(g_object_get_data(G_OBJECT(page), CALLS_KEY));
  if (!calls) {
    calls = new std::shared_ptr<PageCalls>(std::make_shared<PageCalls>());
    g_object_set_data_full(G_OBJECT(page), CALLS_KEY, calls, [](gpointer data) {
      delete static_cast<std::shared_ptr<PageCalls>*>(data);
    });
  }
  return *calls;
}

// What the answer of a call that went needs: the page's books and the call itself.
struct OnWay {
  std::shared_ptr<PageCalls> calls;
  PageCall call;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data);

// A call that waited its turn goes with the address its document has now: the document may have
// moved in its history meanwhile (pushState, a fragment), and the program knows it there.
void send_page_call(WebKitWebPage* page, const std::shared_ptr<PageCalls>& calls, PageCall call) {
  const std::string address = address_of(call.where);
  if (const auto made = decode_call(call.wire); made && made->document != address)
    call.wire = encode_call(made->command, address, made->args);
  WebKitUserMessage* message = webkit_user_message_new(call.wire.c_str(), nullptr);
  call.wire = {};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply,
                                       new OnWay{calls, std::move(call)});
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OnWay> on_way(static_cast<OnWay*>(data));
  auto* page = WEBKIT_WEB_PAGE(source);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, &error);
  std::optional<std::uint64_t> receipt;
  if (!reply) {
    settle(std::move(on_way->call.done), false,
           error ? error->message : "the program did not answer", false);
    g_clear_error(&error);
  } else {
    const char* name = webkit_user_message_get_name(reply);
    if (const auto answer = decode_answer(name ? name : "")) {
      // The text is the tail of the name, so it ends where the name does.
      settle(std::move(on_way->call.done), answer->ok, answer->text.data(), true);
      receipt = answer->receipt;
    } else {
      settle(std::move(on_way->call.done), false, "the program's answer is malformed", false);
    }
    g_object_unref(reply);
  }
  // Once the page has taken the answer, so that the program's window covers the page's reading.
  if (receipt) {
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(encode_receipt(*receipt).c_str(), nullptr), nullptr, nullptr,
        nullptr);
  }
  const auto& calls = on_way->calls;
  calls->answered(on_way->call.command, on_way->call.bytes,
                  [&](PageCall next) { send_page_call(page, calls, std::move(next)); });
}

// Called by `invoke` with the command name and its arguments, both as JSON text, the function that
// reads the calling document's address and the function that settles the call's promise.
void send_call(const char* name, const char* args, JSCValue* where, JSCValue* done, gpointer data) {
  // Refused here, so that a call the program would refuse anyway never crosses to it.
  const auto refuse = [done](const std::string& text) {
    settle(GObjectRef<JSCValue>(JSC_VALUE(g_object_ref(done))), false, text.c_str(), false);
  };
  if (name && framework::command_name_too_long(std::strlen(name))) {
    refuse(framework::command_name_too_long_text());
    return;
  }
  if (args && framework::command_args_too_large(std::strlen(args))) {
    refuse(framework::command_args_too_large_text());
    return;
  }
  GObjectRef<JSCValue> address(JSC_VALUE(g_object_ref(where)));
  std::string wire = encode_call(name ? name : "", address_of(address), args ? args : "{}");
  if (framework::command_call_too_large(wire.size())) {
    refuse(framework::command_call_too_large_text());
    return;
  }
  const std::size_t wire_size = wire.size();
  PageCall call{GObjectRef<JSCValue>(JSC_VALUE(g_object_ref(done))), std::move(address),
                name ? name : "", std::move(wire), wire_size};
  auto* page = static_cast<WebKitWebPage*>(data);
  const auto calls = calls_of(page);
  const std::string command = call.command;
  const std::size_t bytes = call.bytes;
  calls->offer(command, std::move(call), bytes,
               [&](PageCall ready) { send_page_call(page, calls, std::move(ready)); });
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: the calls of the one before that have not gone never will. The program drops
  // the answers of those on their way as well.
  calls_of(page)->drop_waiting(
      [](PageCall call) { settle(std::move(call.done), false, NOT_CURRENT_PAGE_TEXT, false); });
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
