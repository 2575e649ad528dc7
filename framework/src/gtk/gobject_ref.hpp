#pragma once

// Owning references to GObjects and other GLib resources, so early returns cannot leak them and
// members are released in the order the compiler gives.

#include <glib-object.h>

#include <memory>

namespace framework::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns.
template <class T>
GObjectRef<T> adopt(T* object) {
  return GObjectRef<T>(object);
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// A string or block that GLib hands over to be released with g_free.
template <class T = gchar>
using GMemory = std::unique_ptr<T, GFree>;

struct GMainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

using GMainLoopRef = std::unique_ptr<GMainLoop, GMainLoopUnref>;

}  // namespace framework::gtk
