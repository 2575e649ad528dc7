// The freedesktop notification protocol over a private connection to the session bus. GIO's
// D-Bus client is thread-safe, so worker threads call it directly and wait for the answer.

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

void remember_body_markup(GDBusConnection* connection, bool body_markup) {
  Bus& shared = bus();
  std::lock_guard lock(shared.mutex);
  if (shared.connection.get() == connection) shared.body_markup = body_markup;
}

Result<Variant> call_daemon(GDBusConnection* connection, const char* method, GVariant* args,
                            const GVariantType* answer) {
  GError* error = nullptr;
  GVariant* result =
      g_dbus_connection_call_sync(connection, DAEMON, DAEMON_PATH, DAEMON, method, args, answer,
                                  G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
  if (result == nullptr) return std::unexpected(bus_error(error));
  return Variant(result);
}

// Asks the daemon whether it reads banner texts as markup. A daemon that cannot say (none runs,
// or it hangs) could not show a banner either, so its error is the banner's.
Result<bool> reads_markup(GDBusConnection* connection) {
  auto capabilities = call_daemon(connection, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
  if (!capabilities) return std::unexpected(capabilities.error());
  Variant list(g_variant_get_child_value(capabilities->get(), 0));
  bool markup = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const gchar* capability = nullptr;
  while (g_variant_iter_next(&iter, "&s", &capability))
    markup = markup || std::string_view(capability) == "body-markup";
  remember_body_markup(connection, markup);
  return markup;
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

}  // namespace

Result<void> post_desktop_notification(std::string_view app_name,
                                       const SystemNotification& notification) {
  const std::string name(app_name);
  for (const std::string* text : {&name, &notification.title, &notification.body}) {
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr))
      return fail("the banner's text is not UTF-8 without NUL characters");
  }
  std::optional<bool> body_markup;
  auto connection = session_bus(body_markup);
  if (!connection) return std::unexpected(connection.error());
  if (!body_markup) {
    auto asked = reads_markup(connection->get());
    if (!asked) return std::unexpected(asked.error());
    body_markup = *asked;
  }
  const std::string body = *body_markup ? escape_markup(notification.body) : notification.body;

  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // No replaced banner, no icon, no buttons, no hints; the daemon's own expiry.
  GVariant* args = g_variant_new("(susssasa{sv}i)", name.c_str(), 0u, "",
                                 notification.title.c_str(), body.c_str(), &actions, &hints, -1);
  auto answered = call_daemon(connection->get(), "Notify", args, G_VARIANT_TYPE("(u)"));
  if (!answered) return std::unexpected(answered.error());
  return {};
}

}  // namespace framework
