/*
 * Arms one main-loop timeout that reports a stuck run, then calls the callback kept in a
 * file-level pointer.
 */
#include "give_up.hpp"

#include <glib.h>

#include <cstdio>

namespace bench {

namespace {

void (*give_up)() = nullptr;

}  // namespace

void give_up_later(void (*then)()) {
  give_up = then;
  g_timeout_add_seconds(
      GIVE_UP_SECONDS,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "bench: no figure after %u s\n", GIVE_UP_SECONDS);
        give_up();
        // Removing the source makes the timeout fire only once.
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace bench
