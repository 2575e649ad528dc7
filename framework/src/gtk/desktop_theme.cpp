#include "gtk/desktop_theme.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "gtk/gobject_ref.hpp"

namespace framework::gtk {

namespace {

// The portal answers at once or not at all; a short timeout keeps a wedged bus from holding up
// the main loop.
constexpr int PORTAL_TIMEOUT_MS = 250;

// The portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 states no preference.
std::optional<Theme> portal_theme() {
  // Without a session bus address GLib would try to launch a bus; there is no portal then.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return std::nullopt;
  GError* error = nullptr;
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* answer = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, PORTAL_TIMEOUT_MS, nullptr, &error);
  if (!answer) {
    g_clear_error(&error);
    return std::nullopt;
  }
  // Read answers the value wrapped in a variant, some portal versions in two.
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<Theme> theme;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    switch (g_variant_get_uint32(value)) {
      case 1:
        theme = Theme::Dark;
        break;
      case 2:
        theme = Theme::Light;
        break;
      default:
        break;
    }
  }
  if (value) g_variant_unref(value);
  g_variant_unref(answer);
  return theme;
}

bool names_dark_variant(std::string name) {
  for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
  return name.ends_with("-dark") || name.ends_with(":dark") || name.ends_with("_dark");
}

}  // namespace

void adopt_portal_colour_scheme() {
  auto theme = portal_theme();
  GtkSettings* settings = gtk_settings_get_default();
  if (!theme || !settings) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == Theme::Dark ? TRUE : FALSE,
               nullptr);
}

Result<Theme> desktop_theme(GtkWidget* window) {
  GtkSettings* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(window));
  if (!settings) return fail("the desktop's colour scheme cannot be read");
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  const GMemory<> owned_name(theme_name);
  const bool dark = prefer_dark || (owned_name && names_dark_variant(owned_name.get()));
  return dark ? Theme::Dark : Theme::Light;
}

}  // namespace framework::gtk
