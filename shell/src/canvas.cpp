/*
 * Paints the dark canvas only when the scheme reads as dark, and sets the page's background only
 * once the window's has been set.
 */
#include "canvas.hpp"

namespace pelmor {

void paint_canvas(const framework::PageWindow& window) {
  const auto theme = framework::window_theme(window);
  const auto canvas = theme && *theme == framework::Theme::Dark ? CANVAS_DARK : CANVAS_LIGHT;
  if (framework::set_window_background(window, canvas))
    (void)framework::set_page_background(window, canvas);
}

}  // namespace pelmor
