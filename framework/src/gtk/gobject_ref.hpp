#pragma once

// Owning references to GObjects, so early returns cannot leak them.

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

}  // namespace framework::gtk
