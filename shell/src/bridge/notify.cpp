/*
 * Turns a page's notify request into a banner. The title and body are cut to their character
 * limits, and a path is kept only when it is an in-app path. Actions are read from JSON by
 * read_arg_value, then filtered by clean_action and banner_actions. notify hands all of it to
 * show_native_notification and returns at once; the service's callback then reports a failure or
 * starts the alert sound, and only then answers the command.
 */
#include "bridge/notify.hpp"

#include <algorithm>

#include "bridge/sounds.hpp"
#include "framework/app.hpp"
#include "report.hpp"
#include "unicode_text.hpp"

namespace pelmor {

namespace {

constexpr const char* ACTION_KEYS[] = {"id", "title", "path"};

std::optional<std::string> read_text(const nlohmann::json& value, std::string& out) {
  return read_arg_value(value, out, ArgType<std::string>{});
}

bool is_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::optional<std::string> read_arg_value(const nlohmann::json& value, Action& out,
                                          ArgType<Action>) {
  // Indexing lets both forms fill id, title and path in that order.
  std::string* fields[] = {&out.id, &out.title, &out.path};
  if (value.is_array()) {
    // Elements are read before the length is checked: ["a", 5] reports the 5, while ["a", "b"]
    // stops at i == 2 with "invalid length 2".
    for (std::size_t i = 0; i < 3; ++i) {
      if (i == value.size())
        return "invalid length " + std::to_string(i) + ", expected struct Action with 3 elements";
      if (auto failure = read_text(value[i], *fields[i])) return failure;
    }
    if (value.size() > 3)
      return "invalid length " + std::to_string(value.size()) +
             ", expected fewer elements in array";
    return std::nullopt;
  }
  if (!value.is_object()) return invalid_type(value, "struct Action");
  // Values of the wrong type first, then the first key missing, each in the order id, title, path.
  for (std::size_t i = 0; i < 3; ++i) {
    if (const auto* field = find_arg(value, ACTION_KEYS[i])) {
      if (auto failure = read_text(*field, *fields[i])) return failure;
    }
  }
  for (const char* key : ACTION_KEYS) {
    if (find_arg(value, key) == nullptr) return "missing field `" + std::string(key) + "`";
  }
  return std::nullopt;
}

bool is_app_path(std::string_view text) {
  return !text.empty() && text.size() <= MAX_PATH_BYTES && text.starts_with('/') &&
         !text.starts_with("//");
}

std::optional<Action> clean_action(const Action& action) {
  const bool fit_id = !action.id.empty() && action.id.size() <= MAX_ACTION_ID_BYTES &&
                      std::ranges::all_of(action.id, is_id_byte);
  // Any unfit field drops the whole action; the title's length is the only thing that gets
  // repaired.
  if (!fit_id || only_white_space(action.title) || !is_app_path(action.path)) return std::nullopt;
  // A 50-character title keeps its first 40 characters; the id and path already fit and pass
  // unchanged.
  return Action{action.id, std::string(first_chars(action.title, MAX_ACTION_TITLE_CHARS)),
                action.path};
}

std::vector<Action> banner_actions(const std::vector<Action>& actions) {
  std::vector<Action> kept;
  for (const Action& action : actions) {
    // The rest is not looked at once the banner has all it can carry.
    if (kept.size() == MAX_ACTIONS) break;
    // Unfit actions take no slot: for [unfit, a, b, c] the banner keeps a and b.
    if (auto cleaned = clean_action(action)) kept.push_back(std::move(*cleaned));
  }
  return kept;
}

void show_native_notification(const framework::AppRef& app, const std::string& title,
                              const std::string& body, const std::optional<std::string>&, bool,
                              const std::vector<Action>&, framework::NotificationDone done) {
  framework::app_state<framework::NotificationService>(app).post_system_notification(
      {title, body}, std::move(done));
}

void notify(const framework::AppRef& app, NotifyRequest request,
            std::function<void(CommandResult)> answer) {
  const std::string title(first_chars(request.title, MAX_TITLE_CHARS));
  const std::string body(first_chars(request.body, MAX_BODY_CHARS));
  std::optional<std::string> path;
  // An unfit path is dropped without failing the command.
  if (request.path && is_app_path(*request.path)) path = std::move(request.path);
  const std::vector<Action> actions =
      banner_actions(request.actions.value_or(std::vector<Action>{}));

  show_native_notification(
      app, title, body, path, request.silent, actions,
      [app, silent = request.silent, answer = std::move(answer)](framework::Result<void> shown) {
        if (!shown) {
          report_failure("notification failed", shown.error().text);
          answer(std::unexpected(std::move(shown.error())));
          return;
        }
        // The sound starts only after the service has taken the banner; nullptr answers the
        // command with null.
        spawn_sound(app, silent ? Sound::SoftAlert : Sound::Alert);
        answer(nullptr);
      });
}

}  // namespace pelmor
