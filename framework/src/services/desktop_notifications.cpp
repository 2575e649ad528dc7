// The freedesktop notification protocol over a private connection to the session bus. GIO's
// D-Bus client is thread-safe: any thread sends a banner, and no thread waits for its answer.
// Opening the connection waits on the bus, so that runs on a thread of GLib's pool: the main
// thread may post too.

#include "services/desktop_notifications.hpp"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace framework {

namespace {

constexpr const char* DAEMON = "org.freedesktop.Notifications";
constexpr const char* DAEMON_PATH = "/org/freedesktop/Notifications";
// A daemon that has not answered by then is taken as failed.
constexpr int CALL_TIMEOUT_MS = 5000;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorRef = std::unique_ptr<GError, ErrorFree>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The text of a bus error without GDBus's "GDBus.Error:<name>: " prefix.
Error bus_error(GError* raw) {
  ErrorRef error(raw);
  g_dbus_error_strip_remote_error(error.get());
  return Error{error->message};
}

// One connection for the process, opened on first use and again after the bus dropped it. It
// is our own rather than GIO's shared one, which would end the process when the bus goes away.
struct Bus {
  std::mutex mutex;  // guards the members below
  Connection connection;
  // Whether this connection's daemon reads banner texts as markup; none until it has said so.
  std::optional<bool> body_markup;
};

Bus& bus() {
  // Never destroyed: a worker may still be posting while the process exits.
  static Bus* const shared = new Bus;
  return *shared;
}

Result<Connection> session_bus(std::optional<bool>& body_markup) {
  Bus& shared = bus();
  std::lock_guard lock(shared.mutex);
  if (!shared.connection || g_dbus_connection_is_closed(shared.connection.get())) {
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error), &g_free);
    if (!address) return std::unexpected(bus_error(error));
    GDBusConnection* opened = g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (opened == nullptr) return std::unexpected(bus_error(error));
    shared.connection.reset(opened);
    shared.body_markup.reset();
  }
  body_markup = shared.body_markup;
  return Connection(G_DBUS_CONNECTION(g_object_ref(shared.connection.get())));
}

// Whether a banner can go at once, without waiting for the bus. A connection that closes just
// after is found by the send, whose call then fails like any other.
bool has_open_connection() {
  Bus& shared = bus();
  std::lock_guard lock(shared.mutex);
  return shared.connection && !g_dbus_connection_is_closed(shared.connection.get());
}

void remember_body_markup(GDBusConnection* connection, bool body_markup) {
  Bus& shared = bus();
  std::lock_guard lock(shared.mutex);
  if (shared.connection.get() == connection) shared.body_markup = body_markup;
}

// One banner on its way to the daemon, handed from one answer to the next call.
struct Banner;
using BannerRef = std::unique_ptr<Banner>;
using Then = void (*)(BannerRef, Result<Variant>);

struct Banner {
  Connection connection;
  std::string app_name, title, body;
  NotificationDone done;
  Then then = nullptr;  // what the next answer goes to
};

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  BannerRef banner(static_cast<Banner*>(data));
  GError* error = nullptr;
  GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const Then then = banner->then;
  if (value == nullptr)
    then(std::move(banner), std::unexpected(bus_error(error)));
  else
    then(std::move(banner), Variant(value));
}

// Sends the call and returns: nobody waits on the daemon. GIO hands the answer, or its error once
// the time limit has passed, to `then` in the calling thread's main context; a thread without
// one of its own (a worker) uses the main thread's.
void call_daemon(BannerRef banner, const char* method, GVariant* args, const GVariantType* answer,
                 Then then) {
  banner->then = then;
  GDBusConnection* connection = banner->connection.get();
  g_dbus_connection_call(connection, DAEMON, DAEMON_PATH, DAEMON, method, args, answer,
                         G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, answered,
                         banner.release());
}

// A daemon that reads markup would otherwise take "<b>" or "&amp;" in a mail subject as
// formatting, or drop a text that is no valid markup.
std::string escape_markup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void notified(BannerRef banner, Result<Variant> answer) {
  if (!answer)
    banner->done(std::unexpected(std::move(answer.error())));
  else
    banner->done({});
}

void send_banner(BannerRef banner, bool body_markup) {
  const std::string body = body_markup ? escape_markup(banner->body) : banner->body;
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // No replaced banner, no icon, no buttons, no hints; the daemon's own expiry.
  GVariant* args = g_variant_new("(susssasa{sv}i)", banner->app_name.c_str(), 0u, "",
                                 banner->title.c_str(), body.c_str(), &actions, &hints, -1);
  call_daemon(std::move(banner), "Notify", args, G_VARIANT_TYPE("(u)"), notified);
}

// The daemon's answer to whether it reads banner texts as markup. A daemon that cannot say
// (none runs, or it hangs) could not show a banner either, so its error is the banner's.
void capabilities_known(BannerRef banner, Result<Variant> capabilities) {
  if (!capabilities) {
    banner->done(std::unexpected(std::move(capabilities.error())));
    return;
  }
  Variant list(g_variant_get_child_value(capabilities->get(), 0));
  bool markup = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const gchar* capability = nullptr;
  while (g_variant_iter_next(&iter, "&s", &capability))
    markup = markup || std::string_view(capability) == "body-markup";
  remember_body_markup(banner->connection.get(), markup);
  send_banner(std::move(banner), markup);
}

// D-Bus strings cannot hold NUL; one stray NUL in a mail subject must not cost the banner.
std::string without_nul(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c == '\0')
      kept += "\xEF\xBF\xBD";  // U+FFFD
    else
      kept += c;
  }
  return kept;
}

// Sends the banner over the process's connection, opening it first when there is none.
void send_on_bus(BannerRef banner) {
  std::optional<bool> body_markup;
  auto connection = session_bus(body_markup);
  if (!connection) {
    banner->done(std::unexpected(std::move(connection.error())));
    return;
  }
  banner->connection = std::move(*connection);
  if (body_markup)
    send_banner(std::move(banner), *body_markup);
  else
    call_daemon(std::move(banner), "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                capabilities_known);
}

void open_bus_and_send(GTask* task, gpointer, gpointer data, GCancellable*) {
  send_on_bus(std::move(*static_cast<BannerRef*>(data)));
  g_task_return_boolean(task, TRUE);
}

}  // namespace

void post_desktop_notification(std::string_view app_name, const SystemNotification& notification,
                               NotificationDone done) {
  auto banner = std::make_unique<Banner>();
  banner->app_name = without_nul(app_name);
  banner->title = without_nul(notification.title);
  banner->body = without_nul(notification.body);
  banner->done = std::move(done);
  for (const std::string* text : {&banner->app_name, &banner->title, &banner->body}) {
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
      banner->done(fail("the banner's text is not UTF-8"));
      return;
    }
  }
  if (has_open_connection()) {
    send_on_bus(std::move(banner));
    return;
  }
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, new BannerRef(std::move(banner)),
                       [](gpointer data) { delete static_cast<BannerRef*>(data); });
  g_task_run_in_thread(task, open_bus_and_send);
  g_object_unref(task);
}

}  // namespace framework
