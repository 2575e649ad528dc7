// GIO's own login to a message bus sends the bus's greeting ("Hello") without a time limit and
// deaf to cancelling, so a bus that logs us in and then stops answering would hold the open for
// GIO's default 25 s. We open the connection as a plain peer and greet the bus ourselves, so one
// cancellable, fired by one timer, ends the open at any step.

#include "services/session_bus.hpp"

#include <memory>
#include <utility>

namespace framework {

namespace {

constexpr const char* BUS = "org.freedesktop.DBus";
constexpr const char* BUS_PATH = "/org/freedesktop/DBus";

struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

// One open on its way, handed from step to step.
struct Opening {
  BusOpened opened;
  std::unique_ptr<GCancellable, ObjectUnref> cancellable{g_cancellable_new()};
  std::unique_ptr<GSource, SourceDestroy> deadline;  // cancels the open when it fires
  BusConnection connection;                          // logged in, not yet greeted
};
using OpeningRef = std::unique_ptr<Opening>;

void finish(OpeningRef opening, Result<BusConnection> result) {
  opening->deadline.reset();
  opening->opened(std::move(result));
}

// Nothing but the deadline cancels an open.
Error open_error(GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return Error{BUS_DID_NOT_ANSWER};
  }
  return bus_error(error);
}

void greeted(GObject* source, GAsyncResult* result, gpointer data) {
  OpeningRef opening(static_cast<Opening*>(data));
  GError* error = nullptr;
  GVariant* name = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A connection that was not greeted closes with the last reference to it.
  if (name == nullptr) {
    finish(std::move(opening), std::unexpected(open_error(error)));
    return;
  }
  g_variant_unref(name);
  BusConnection connection = std::move(opening->connection);
  finish(std::move(opening), std::move(connection));
}

void logged_in(GObject*, GAsyncResult* result, gpointer data) {
  OpeningRef opening(static_cast<Opening*>(data));
  GError* error = nullptr;
  auto* connection =
      static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), &error));
  if (connection == nullptr) {
    finish(std::move(opening), std::unexpected(open_error(error)));
    return;
  }
  opening->connection.reset(connection);
  // The bus takes no other message before this one. The deadline is the only time limit.
  GCancellable* cancellable = opening->cancellable.get();
  g_dbus_connection_call(connection, BUS, BUS_PATH, BUS, "Hello", nullptr, G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancellable, greeted, opening.release());
}

// On GLib's pool: both steps wait on the bus, and both give up once the cancellable fires.
void connect_and_log_in(GTask* task, gpointer, gpointer, GCancellable* cancellable) {
  GError* error = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &error), &g_free);
  if (!address) {
    g_task_return_error(task, error);
    return;
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.get(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancellable, &error);
  if (connection == nullptr) {
    g_task_return_error(task, error);
    return;
  }
  g_task_return_pointer(task, connection, g_object_unref);
}

gboolean give_up(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

}  // namespace

Error bus_error(GError* raw) {
  std::unique_ptr<GError, decltype(&g_error_free)> error(raw, &g_error_free);
  g_dbus_error_strip_remote_error(error.get());
  return Error{error->message};
}

void open_session_bus(int limit_ms, BusOpened opened) {
  auto opening = std::make_unique<Opening>();
  opening->opened = std::move(opened);
  GCancellable* cancellable = opening->cancellable.get();
  opening->deadline.reset(g_timeout_source_new(static_cast<guint>(limit_ms)));
  g_source_set_callback(opening->deadline.get(), give_up, g_object_ref(cancellable),
                        g_object_unref);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(opening->deadline.get(), context);
  g_main_context_unref(context);
  GTask* task = g_task_new(nullptr, cancellable, logged_in, opening.release());
  g_task_run_in_thread(task, connect_and_log_in);
  g_object_unref(task);
}

}  // namespace framework
