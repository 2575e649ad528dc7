/*
 * Splices values into the stored bridge script by plain text replacement, one placeholder at a
 * time over the output of the previous pass.
 */
#include "bridge/bridge_script.hpp"

#include <array>
#include <utility>

#include <support/json.hpp>

namespace pelmor {

namespace {

// Scans left to right for non-overlapping matches and resumes after each one in the input, so a
// replacement that holds the placeholder is not expanded again; "a__X__b__X__" with "__X__"
// replaced by "1" gives "a1b1".
std::string replace_all(std::string_view text, std::string_view placeholder,
                        std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + placeholder.size();
  }
  // Appends the tail after the last match, or the whole text when nothing matched.
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string substitute_bridge_script(std::string_view script, std::string_view app_origin,
                                     std::string_view splash_css) {
  // The style sheet goes in last, so that nothing inside it is taken for a placeholder.
  const std::array<std::pair<std::string_view, std::string>, 4> substitutions{{
      {"__APP_ORIGIN__", support::json_quote(app_origin)},
      {"__IS_MOBILE__", "false"},
      {"__IS_ANDROID__", "false"},
      {"__SPLASH_CSS__", support::json_quote(splash_css)},
  }};
  std::string text(script);
  for (const auto& [placeholder, replacement] : substitutions) {
    text = replace_all(text, placeholder, replacement);
  }
  return text;
}

}  // namespace pelmor
