// The freedesktop notification protocol over a private connection to the session bus. Banners
// are handled in the main thread's context, where every answer of the bus arrives: a post from
// another thread is handed there. Nothing there waits on the bus: the connection opens without
// waiting and with a time limit, and banners posted meanwhile wait for that one open.

#include "services/desktop_notifications.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/session_bus.hpp"

namespace framework {

namespace {

constexpr const char* DAEMON = "org.freedesktop.Notifications";
constexpr const char* DAEMON_PATH = "/org/freedesktop/Notifications";
// A daemon that has not answered by then is taken as failed; so is a bus that has not opened.
constexpr int CALL_TIMEOUT_MS = 5000;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// One banner on its way to the daemon, handed from one answer to the next call.
struct Banner;
using BannerRef = std::unique_ptr<Banner>;
using Then = void (*)(BannerRef, Result<Variant>);

struct Banner {
  BusConnection connection;
  std::string app_name, title, body;
  NotificationDone done;
  Then then = nullptr;  // what the next answer goes to
};

// A banner waiting for the bus to open, and the timer that ends its wait.
struct Waiting {
  BannerRef banner;
  guint timer = 0;
};

// One connection for the process, opened on first use and again after the bus dropped it. It is
// our own rather than GIO's shared one, which would end the process when the bus goes away. Only
// the main thread's context touches it.
struct Bus {
  BusConnection connection;  // greeted by the bus; none before that and once it has closed
  // Whether this connection's daemon reads banner texts as markup; none until it has said so.
  std::optional<bool> body_markup;
  bool opening = false;
  std::vector<Waiting> waiting;  // for the open under way
};

Bus& bus() {
  // Never destroyed: a banner may still be answered while the process exits.
  static Bus* const shared = new Bus;
  return *shared;
}

void remember_body_markup(GDBusConnection* connection, bool body_markup) {
  Bus& shared = bus();
  if (shared.connection.get() == connection) shared.body_markup = body_markup;
}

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
// the time limit has passed, to `then` in the main thread's context.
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

// Sends the banner over the process's connection, which is open.
void send_on_bus(BannerRef banner) {
  const Bus& shared = bus();
  banner->connection.reset(G_DBUS_CONNECTION(g_object_ref(shared.connection.get())));
  if (shared.body_markup)
    send_banner(std::move(banner), *shared.body_markup);
  else
    call_daemon(std::move(banner), "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                capabilities_known);
}

// The open has outlived the banner's own time limit, which counts from its post.
gboolean gave_up_waiting(gpointer key) {
  std::vector<Waiting>& waiting = bus().waiting;
  const auto found = std::ranges::find(
      waiting, key, [](const Waiting& entry) { return static_cast<gpointer>(entry.banner.get()); });
  BannerRef banner = std::move(found->banner);
  waiting.erase(found);
  banner->done(fail(BUS_DID_NOT_ANSWER));
  return G_SOURCE_REMOVE;
}

// The waiting banners go, or each fails with the open's error. A connection that opens after
// every banner has given up is kept for the next.
void bus_opened(Result<BusConnection> opened) {
  Bus& shared = bus();
  shared.opening = false;
  if (opened) {
    shared.connection = std::move(*opened);
    shared.body_markup.reset();
  }
  auto waiting = std::exchange(shared.waiting, {});
  // Every timer goes before any banner's answer runs, so that none fires for a banner taken here.
  for (const Waiting& entry : waiting) g_source_remove(entry.timer);
  for (Waiting& entry : waiting) {
    if (opened)
      send_on_bus(std::move(entry.banner));
    else
      entry.banner->done(std::unexpected(opened.error()));
  }
}

gboolean send_or_wait(gpointer data) {
  BannerRef banner = std::move(*static_cast<BannerRef*>(data));
  Bus& shared = bus();
  if (shared.connection && g_dbus_connection_is_closed(shared.connection.get()))
    shared.connection.reset();
  if (shared.connection) {
    send_on_bus(std::move(banner));
    return G_SOURCE_REMOVE;
  }
  const guint timer = g_timeout_add(CALL_TIMEOUT_MS, gave_up_waiting, banner.get());
  shared.waiting.push_back({std::move(banner), timer});
  if (!shared.opening) {
    shared.opening = true;
    open_session_bus(CALL_TIMEOUT_MS, bus_opened);
  }
  return G_SOURCE_REMOVE;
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
  // At once on the main thread, without a hop.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, send_or_wait,
                             new BannerRef(std::move(banner)),
                             [](gpointer data) { delete static_cast<BannerRef*>(data); });
}

}  // namespace framework
