#pragma once

#include <gdk/gdk.h>

#include <string_view>

#include "framework/error.hpp"

namespace framework::gtk {

struct KeyChord {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

// Reads an accelerator of the form "CmdOrCtrl+Shift+S": modifiers joined by "+", then one key.
// On this platform Cmd, Ctrl and CmdOrCtrl all mean the Control key.
Result<KeyChord> parse_accelerator(std::string_view text);

}  // namespace framework::gtk
