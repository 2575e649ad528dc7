// Light and dark under a desktop whose settings portal prefers dark while GTK's own settings are
// light: the window's colour scheme and its pages' prefers-color-scheme agree.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "harness.hpp"
#include "stand_in_portal.hpp"

namespace e2e {
namespace {

constexpr std::uint32_t PREFERS_DARK = 1;

class DesktopPortal : public WindowTest {};

TEST_F(DesktopPortal, TheWindowAndItsPagesFollowThePortalsPreference) {
  setup().local_pages["/scheme.html"] = {"<!doctype html><title>scheme</title>", "text/html", {}};
  framework::PageWindowSpec spec;
  spec.label = "main";
  spec.url = framework::PageUrl::local("scheme.html");
  auto window = open(std::move(spec));
  auto theme = framework::window_theme(window);
  ASSERT_TRUE(theme) << theme.error().text;
  EXPECT_EQ(*theme, framework::Theme::Dark);
  auto page = run_js(window, "return matchMedia('(prefers-color-scheme: dark)').matches;");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, true);
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  // GTK's settings stay at their light default: no settings file of the user's, no theme override.
  g_setenv("XDG_CONFIG_HOME", "/nonexistent", TRUE);
  g_unsetenv("GTK_THEME");
  e2e::StandInPortal portal(e2e::PREFERS_DARK);
  if (!portal.serving()) {
    std::fprintf(stderr, "the stand-in settings portal could not take its name on the bus\n");
    return 1;
  }
  return e2e::run_tests(argc, argv);
}
