#pragma once

// The window the framework's and the shell's variants call from: labelled "main", the label the
// shell grants its commands to, on a blank local page.

#include <string_view>

#include "blank_page.hpp"
#include "framework/assets.hpp"
#include "framework/window.hpp"

namespace bench {

// A local page handler that answers every path with BLANK_PAGE.
inline framework::LocalPageResponse serve_blank_page(std::string_view) {
  return {BLANK_PAGE, "text/html", {}};
}

inline framework::PageWindowSpec blank_main_window() {
  framework::PageWindowSpec spec;
  spec.label = "main";
  spec.url = framework::PageUrl::local("blank.html");
  spec.inner_size = framework::LogicalSize{800, 600};
  return spec;
}

}  // namespace bench
