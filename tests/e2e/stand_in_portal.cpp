/*
 * Serves a fake desktop Settings portal that reports one fixed colour scheme over its own
 * session-bus connection, on a private thread with its own main context. The constructor starts
 * that thread and blocks until `serve` settles: the bus name is acquired or lost, or setup fails.
 * `done_` and `serving_` are shared with that thread under `mutex_`. The destructor queues a quit
 * onto the loop, joins the thread, then frees the loop and context.
 */
#include "stand_in_portal.hpp"

#include <chrono>

namespace e2e {

namespace {

// `serve` registers `interfaces[0]`, so this must stay the node's only interface.
constexpr const char* SETTINGS_INTERFACE = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
  </interface>
</node>)";

// Only the appearance namespace's `color-scheme` key is known; any other pair gets the portal's
// NotFound error. `data` is the `colour_scheme_` field given at registration.
void answer_read(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  // `&s` borrows the strings from `parameters`, so nothing here is freed.
  g_variant_get(parameters, "(&s&s)", &space, &key);
  if (g_strcmp0(space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  const auto scheme = *static_cast<std::uint32_t*>(data);
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(v)", g_variant_new_uint32(scheme)));
}

}  // namespace

StandInPortal::StandInPortal(std::uint32_t colour_scheme) : colour_scheme_(colour_scheme) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(mutex_);
  // After 30 s this returns even if nothing settled, leaving `done_` false.
  settled_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; });
}

StandInPortal::~StandInPortal() {
  // The quit runs on the portal's own context, and the join comes before the unrefs, so the loop
  // is no longer running when it is freed.
  g_main_context_invoke(
      context_,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void StandInPortal::serve() {
  // As thread default, this context is where the bus connection and name-ownership callbacks are
  // dispatched, so they run inside `loop_` on this thread.
  g_main_context_push_thread_default(context_);
  const auto settle = [this](bool serving) {
    std::lock_guard lock(mutex_);
    done_ = true;
    serving_ = serving;
    settled_.notify_all();
  };
  GError* error = nullptr;
  // A connection of its own, as the portal of another process would have.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus =
      address ? g_dbus_connection_new_for_address_sync(
                    address,
                    GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, &error)
              : nullptr;
  g_free(address);
  GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(SETTINGS_INTERFACE, &error) : nullptr;
  guint object = 0, name = 0;
  if (node) {
    // Static, because GDBus keeps using the table for as long as the object stays registered.
    static const GDBusInterfaceVTable vtable{answer_read, nullptr, nullptr, {}};
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                               node->interfaces[0], &vtable, &colour_scheme_,
                                               nullptr, &error);
  }
  if (object) {
    name = g_bus_own_name_on_connection(
        bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto& portal = *static_cast<StandInPortal*>(self);
          std::lock_guard lock(portal.mutex_);
          portal.done_ = portal.serving_ = true;
          portal.settled_.notify_all();
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto& portal = *static_cast<StandInPortal*>(self);
          std::lock_guard lock(portal.mutex_);
          portal.done_ = true;
          portal.serving_ = false;
          portal.settled_.notify_all();
        },
        this, nullptr);
    // Runs until the destructor's quit.
    g_main_loop_run(loop_);
  } else {
    g_clear_error(&error);
    // Settles at once on any setup failure, so the constructor does not sit out its full 30 s.
    settle(false);
  }
  // Undoes the setup in reverse order.
  if (name) g_bus_unown_name(name);
  if (object) g_dbus_connection_unregister_object(bus, object);
  if (node) g_dbus_node_info_unref(node);
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(context_);
}

}  // namespace e2e
