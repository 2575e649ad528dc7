#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

#include "framework/error.hpp"

namespace framework {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using BusConnection = std::unique_ptr<GDBusConnection, ObjectUnref>;

// The error's text without GDBus's "GDBus.Error:<name>: " prefix; frees the error.
Error bus_error(GError* error);

// What a bus that has not answered within its time limit is reported as.
inline constexpr const char* BUS_DID_NOT_ANSWER = "the session bus did not answer in time";

using BusOpened = std::function<void(Result<BusConnection>)>;

// Opens a private connection to the session bus without waiting for it: connecting and the login
// run on GLib's pool, the bus's greeting is an asynchronous call, and the whole is given up after
// `limit_ms`. `opened` runs once, in the calling thread's main context.
void open_session_bus(int limit_ms, BusOpened opened);

}  // namespace framework
