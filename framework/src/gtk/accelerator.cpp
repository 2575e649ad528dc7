/*
 * Turns accelerator text into a GTK key value and modifier mask. `parse_accelerator` splits the
 * text at each `+` that has text after it. Each part before the last is looked up
 * case-insensitively among the modifier names and OR'd into the mask. The last part is resolved by
 * `key_named`: first a table of named keys, then F1–F24, then a single printable character. An
 * unknown modifier or key fails with a message quoting that part and the whole text.
 */
#include "gtk/accelerator.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace framework::gtk {

namespace {

bool same_text(std::string_view a, std::string_view b) {
  // The size check stops prefix matches. For example, "ctrl" matches "Ctrl", but "Ctrlx" does not,
  // although its first four characters compare equal.
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<GdkModifierType> modifier_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, GdkModifierType>, 11> MODIFIERS{{
      {"CmdOrCtrl", GDK_CONTROL_MASK},
      {"CommandOrControl", GDK_CONTROL_MASK},
      {"Ctrl", GDK_CONTROL_MASK},
      {"Control", GDK_CONTROL_MASK},
      {"Cmd", GDK_CONTROL_MASK},
      {"Command", GDK_CONTROL_MASK},
      {"Shift", GDK_SHIFT_MASK},
      {"Alt", GDK_MOD1_MASK},
      {"Option", GDK_MOD1_MASK},
      {"Super", GDK_SUPER_MASK},
      {"Meta", GDK_SUPER_MASK},
  }};
  for (const auto& [modifier, mask] : MODIFIERS) {
    if (same_text(name, modifier)) return mask;
  }
  return std::nullopt;
}

guint key_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, guint>, 22> KEYS{{
      {"Plus", GDK_KEY_plus},        {"Space", GDK_KEY_space},         {"Tab", GDK_KEY_Tab},
      {"Enter", GDK_KEY_Return},     {"Return", GDK_KEY_Return},       {"Escape", GDK_KEY_Escape},
      {"Esc", GDK_KEY_Escape},       {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete},
      {"Insert", GDK_KEY_Insert},    {"Home", GDK_KEY_Home},           {"End", GDK_KEY_End},
      {"PageUp", GDK_KEY_Page_Up},   {"PageDown", GDK_KEY_Page_Down},  {"Up", GDK_KEY_Up},
      {"Down", GDK_KEY_Down},        {"Left", GDK_KEY_Left},           {"Right", GDK_KEY_Right},
      {"ArrowUp", GDK_KEY_Up},       {"ArrowDown", GDK_KEY_Down},      {"ArrowLeft", GDK_KEY_Left},
      {"ArrowRight", GDK_KEY_Right},
  }};
  for (const auto& [key, value] : KEYS) {
    if (same_text(name, key)) return value;
  }
  // F1 to F24.
  if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
    int number = 0;
    for (char c : name.substr(1)) {
      // Any non-digit after the F rejects the name, so "Fx" gives 0. A lone "F" never gets here
      // and falls through to the single-character branch.
      if (c < '0' || c > '9') return 0;
      number = number * 10 + (c - '0');
    }
    // Example: "F12" gives number 12, so the key is `GDK_KEY_F1` + 11. "F0" and "F25" give 0.
    if (number >= 1 && number <= 24) return GDK_KEY_F1 + static_cast<guint>(number - 1);
    return 0;
  }
  // One printable ASCII character: letters in lower case, as GTK matches them.
  if (name.size() == 1 && g_ascii_isgraph(name[0])) {
    // Example: "S" becomes 's', which is then converted to its GDK key value.
    return gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(name[0])));
  }
  // A result of 0 means no key was recognised; `parse_accelerator` treats it as the failure.
  return 0;
}

}  // namespace

Result<KeyChord> parse_accelerator(std::string_view text) {
  KeyChord chord;
  std::string_view rest = text;
  while (true) {
    // The key itself may be "+", so only a "+" with text after it separates a modifier.
    auto plus = rest.find('+', 1);
    if (plus == std::string_view::npos) break;
    auto modifier = modifier_named(rest.substr(0, plus));
    if (!modifier) {
      return fail("unknown modifier `" + std::string(rest.substr(0, plus)) +
                  "` in the accelerator `" + std::string(text) + "`");
    }
    // Naming a modifier twice is harmless, because the masks are OR'd together.
    chord.modifiers = GdkModifierType(chord.modifiers | *modifier);
    rest.remove_prefix(plus + 1);
  }
  // A trailing `+`, as in "Ctrl+", leaves the rest empty. `key_named` returns 0 for it, so the
  // parse fails with an empty key name.
  chord.key = key_named(rest);
  if (chord.key == 0) {
    return fail("unknown key `" + std::string(rest) + "` in the accelerator `" + std::string(text) +
                "`");
  }
  return chord;
}

}  // namespace framework::gtk
