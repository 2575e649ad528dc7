/*
 * Opens the shell's single dialog window and turns its outcome into one answer. Requests from any
 * thread are boxed and posted to the main thread. There older dialog windows are destroyed, and a
 * hidden frameless window is sized from the text and shown once its page finishes loading. The
 * page reports a button by navigating to dialog.html with a choice query, which sets a shared flag
 * and closes the window. The Destroyed event then resolves the shared DialogState, whose mutex
 * lets only the first answer take the callback, and that callback runs on a blocking worker.
 */
#include "dialog/dialog.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <framework/app.hpp>
#include <support/json.hpp>

#include "canvas.hpp"
#include "lib/lost_page.hpp"
#include "lib/navigation.hpp"
#include "main_window.hpp"
#include "report.hpp"

namespace pelmor {

// Taken with fetch_add, so concurrent builds each get their own number.
std::atomic<std::uint32_t> next_dialog_number{0};

namespace {

// A blank line separates headline from detail; a message with "\r\n\r\n" is not split.
constexpr std::string_view MESSAGE_SEPARATOR = "\n\n";
// A choice navigation is recognised by this path ending together with one of the two exact queries
// below.
constexpr std::string_view PAGE_PATH_SUFFIX = "/dialog.html";
constexpr std::string_view PRIMARY_CHOICE = "choice=primary";
constexpr std::string_view SECONDARY_CHOICE = "choice=secondary";
constexpr std::string_view OK_LABEL = "OK";

// The page's layout, in logical pixels: the space around the text and buttons, the line heights
// of the headline and the detail, the space above the detail, one button and two buttons.
constexpr double FIXED_HEIGHT = 162;
constexpr double HEADLINE_LINE_HEIGHT = 21;
constexpr double DETAIL_LINE_HEIGHT = 19;
constexpr double DETAIL_GAP = 8;
constexpr double ONE_BUTTON = 38;
constexpr double TWO_BUTTONS = 84;

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
std::size_t count_characters(std::string_view line) {
  // Counts lead bytes: "é" (0xC3 0xA9) counts 1, since only 0xC3 lies outside 0x80–0xBF.
  return static_cast<std::size_t>(std::ranges::count_if(
      line, [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string quoted_or_null(const std::optional<std::string>& text) {
  // An absent value becomes the JSON literal null rather than an empty string.
  return text ? support::json_quote(*text) : "null";
}

// The job and the window's handler hold the state; the engine's jobs must be copyable, so a
// callback that can only move travels in a shared box.
template <class T>
std::shared_ptr<T> boxed(T value) {
  return std::make_shared<T>(std::move(value));
}

}  // namespace

void show_dialog(const framework::AppRef& app, std::string message, std::string primary,
                 std::optional<std::string> secondary, AnswerCallback on_answer) {
  // Both go into shared boxes so the posted lambda stays copyable; the job moves them out when it
  // runs.
  auto request = boxed(DialogRequest{std::move(message), std::move(primary), std::move(secondary)});
  auto callback = boxed(std::move(on_answer));
  // A failed post drops the job with its callback: the loop has ended, nobody is left to ask.
  (void)framework::post_to_main_thread(
      app, [app = framework::clone_app_ref(app), request, callback] {
        open_dialog_on_main_thread(app, std::move(*request), std::move(*callback));
      });
}

void ask_question(const framework::AppRef& app, std::string message, std::string primary,
                  std::optional<std::string> secondary, AnswerCallback on_answer) {
  show_dialog(app, std::move(message), std::move(primary), std::move(secondary),
              std::move(on_answer));
}

void inform(const framework::AppRef& app, std::string message) {
  // The answer is ignored, but a callback is still given, so resolve_dialog treats this dialog
  // like any other.
  show_dialog(app, std::move(message), std::string(OK_LABEL), std::nullopt, [](bool) {});
}

void open_dialog_on_main_thread(const framework::AppRef& app, DialogRequest request,
                                AnswerCallback on_answer) {
  // Created before the window, so a failed build can still answer through the same state.
  auto state = std::make_shared<DialogState>();
  state->on_answer.emplace(std::move(on_answer));
  // No window handler exists to answer after a failed build, so the dialog answers false at once.
  if (auto built = build_dialog_window(app, request, state); !built) {
    report_failure(DIALOG_FAILED, built.error().text);
    resolve_dialog(app, *state, false);
  }
}

framework::Result<void> build_dialog_window(const framework::AppRef& app,
                                            const DialogRequest& request,
                                            std::shared_ptr<DialogState> state) {
  // Queued: the old windows go after this job, each answering through its own event handler.
  for (const auto& window : framework::list_windows(app)) {
    // Each destroyed dialog answers with the choice it stored, false unless its page reported
    // primary.
    if (window.label().starts_with(DIALOG_LABEL_PREFIX)) (void)framework::destroy_window(window);
  }

  const DialogContent content = dialog_content(request);
  // Example: a 40-character headline, no detail and one button gives 2 lines, so 21 × 2 + 162 + 38
  // = 242 logical pixels.
  const double height = height_for(content.headline, content.detail, content.secondary.has_value());
  std::string label =
      std::string(DIALOG_LABEL_PREFIX) + std::to_string(next_dialog_number.fetch_add(1));
  // Starts false, so a window that goes any way other than through a primary choice answers false.
  auto choice = std::make_shared<std::atomic<bool>>(false);

  framework::PageWindowSpec spec;
  spec.label = label;
  spec.url = framework::PageUrl::local(std::string(DIALOG_PAGE));
  spec.title = std::string(DIALOG_TITLE);
  // Stays hidden until on_dialog_page_load sees the Finished phase.
  spec.visible = false;
  spec.inner_size = framework::LogicalSize{DIALOG_WIDTH, height};
  spec.resizable = false;
  spec.minimizable = false;
  spec.maximizable = false;
  // The window's init script carries the content, which the page reads as
  // window.__PELMOR_DIALOG__.
  spec.init_script = dialog_script(content);
  spec.navigation_filter = [app = framework::clone_app_ref(app), label,
                            choice](const support::Url& url) {
    return on_dialog_navigation(app, label, choice, url);
  };
  spec.page_load_handler = &on_dialog_page_load;
  // Each window has its own loss counter in a shared int, so each dialog gets one reload.
  spec.page_process_handler = [losses = std::make_shared<int>(0)](
                                  const framework::PageWindow& window,
                                  framework::PageProcessLoss loss) {
    on_dialog_page_lost(*losses, window, loss);
  };
  spec.system_frame = false;
  spec.hidden_from_taskbar = true;
  spec.frameless_shadow = true;

  // With a main window the dialog is owned by it and centred over its outer rectangle, and any
  // failure to read that geometry fails the build. Without one it is just centred.
  if (auto main = framework::find_window(app, MAIN_WINDOW_LABEL)) {
    auto scale = framework::window_scale_factor(*main);
    if (!scale) return std::unexpected(scale.error());
    auto position = framework::window_outer_position(*main);
    if (!position) return std::unexpected(position.error());
    auto size = framework::window_outer_size(*main);
    if (!size) return std::unexpected(size.error());
    spec.owner = std::string(MAIN_WINDOW_LABEL);
    spec.position = dialog_position(*scale, *position, *size, height);
  } else {
    spec.centered = true;
  }

  auto window = framework::open_web_window(app, std::move(spec));
  if (!window) return std::unexpected(window.error());
  // Shown only once its page has loaded, and even then the page paints a moment later.
  paint_canvas(*window);
  // The build's result is that of setting the handler; a failure here makes the caller answer
  // false.
  return framework::set_window_event_handler(
      *window, [state = std::move(state), choice](const framework::PageWindow& window,
                                                  framework::WindowEventKind kind) {
        on_dialog_window_event(state, choice, window, kind);
      });
}

bool on_dialog_navigation(const framework::AppRef& app, const std::string& label,
                          const ChoiceFlag& choice, const support::Url& url) {
  const auto query = url.query();
  // Example: a path ending in /dialog.html with query "choice=primary" stores true, asks to close
  // the window and cancels the navigation.
  if (url.pathname().ends_with(PAGE_PATH_SUFFIX) &&
      (query == PRIMARY_CHOICE || query == SECONDARY_CHOICE)) {
    choice->store(query == PRIMARY_CHOICE);
    // Without the window nothing closes; the answer then comes when it goes.
    if (auto window = framework::find_window(app, label)) close_dialog_window(*window);
    return false;
  }
  // Other local pages and about: URLs may load; every other navigation is refused.
  return is_local_page(url) || url.scheme() == "about";
}

void on_dialog_page_load(const framework::PageWindow& window, framework::PageLoadPhase phase,
                         const support::Url&) {
  // Earlier load phases do nothing.
  if (phase != framework::PageLoadPhase::Finished) return;
  (void)framework::show_window(window);
  (void)framework::focus_window(window);
}

void on_dialog_page_lost(int& losses, const framework::PageWindow& window,
                         framework::PageProcessLoss loss) {
  report_lost_page(window, loss);
  // The first loss reloads. A second loss, where ++losses gives 2, closes without trying a reload,
  // and so does a reload that reports failure.
  if (++losses > 1 || !framework::reload_page(window)) close_dialog_window(window);
}

void on_dialog_window_event(const std::shared_ptr<DialogState>& state, const ChoiceFlag& choice,
                            const framework::PageWindow& window, framework::WindowEventKind kind) {
  // Only Destroyed resolves, with whatever the navigation filter last stored.
  if (kind == framework::WindowEventKind::Destroyed) resolve_dialog(window.app(), *state, *choice);
}

void close_dialog_window(const framework::PageWindow& window) {
  // The window is destroyed later on a task, not inside the callback that asks for it.
  framework::spawn_task(window.app(), [window] { (void)framework::destroy_window(window); });
}

void resolve_dialog(const framework::AppRef& app, DialogState& state, bool answer) {
  // The lock makes taking the callback atomic, so a failed build and a Destroyed event cannot both
  // deliver; the later call finds on_answer empty.
  std::lock_guard lock(state.mutex);
  if (!state.on_answer) return;
  // Boxed because the blocking job must be copyable while the callback can only move.
  auto callback = boxed(std::move(*state.on_answer));
  state.on_answer.reset();
  // The callback may block (the updater asks and then installs), so never on the main thread.
  framework::spawn_blocking_job(
      app, [callback, answer] { deliver_dialog_answer(std::move(*callback), answer); });
}

void deliver_dialog_answer(AnswerCallback on_answer, bool answer) {
  on_answer(answer);
}

DialogContent dialog_content(const DialogRequest& request) {
  DialogContent content;
  const std::string_view message = request.message;
  // Example: "Update ready\n\nRestart now?" gives headline "Update ready" and detail "Restart
  // now?". Only the first separator splits, so later blank lines stay in the detail.
  if (auto split = message.find(MESSAGE_SEPARATOR); split != std::string_view::npos) {
    content.headline = std::string(message.substr(0, split));
    content.detail = std::string(message.substr(split + MESSAGE_SEPARATOR.size()));
  } else {
    content.headline = request.message;
  }
  content.primary = request.primary;
  content.secondary = request.secondary;
  return content;
}

std::string dialog_content_json(const DialogContent& content) {
  // The keys are written by hand in alphabetical order, and each value is either a quoted string
  // or null.
  return "{\"detail\":" + quoted_or_null(content.detail) +
         ",\"headline\":" + support::json_quote(content.headline) +
         ",\"primary\":" + support::json_quote(content.primary) +
         ",\"secondary\":" + quoted_or_null(content.secondary) + "}";
}

std::string dialog_script(const DialogContent& content) {
  return "window.__PELMOR_DIALOG__ = " + dialog_content_json(content) + ";";
}

std::size_t count_text_lines(std::string_view text, std::size_t per_line) {
  // A width of zero counts as one, so the division below never divides by zero.
  per_line = std::max<std::size_t>(per_line, 1);
  std::size_t lines = 0;
  while (!text.empty()) {
    // Without a line feed find gives npos, which min clamps to the size, so the rest is one line.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // A carriage return before a line feed is not counted as a character.
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t characters = count_characters(line);
    // Every line takes at least one row, empty ones too; 70 characters at 34 a line round up to 3.
    lines += std::max<std::size_t>(1, (characters + per_line - 1) / per_line);
    // A final line feed ends the last line and starts no other.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

double height_for(std::string_view headline, const std::optional<std::string>& detail,
                  bool has_secondary) {
  double height = HEADLINE_LINE_HEIGHT *
                      static_cast<double>(count_text_lines(headline, HEADLINE_CHARS_PER_LINE)) +
                  FIXED_HEIGHT;
  if (detail) {
    height +=
        DETAIL_LINE_HEIGHT * static_cast<double>(count_text_lines(*detail, DETAIL_CHARS_PER_LINE)) +
        DETAIL_GAP;
  }
  height += has_secondary ? TWO_BUTTONS : ONE_BUTTON;
  // A message that would need more than 480 gets a capped window.
  return std::min(height, DIALOG_MAX_HEIGHT);
}

framework::LogicalPosition dialog_position(double scale, framework::PhysicalPosition position,
                                           framework::PhysicalSize size, double height) {
  // Physical values are divided by the scale before centring. Example: a main window at x = 200,
  // 1600 wide, at scale 2 gives 100 + (800 − 320) × 0.5 = 340.
  return {position.x / scale + (size.width / scale - DIALOG_WIDTH) * 0.5,
          position.y / scale + (size.height / scale - height) * 0.5};
}

}  // namespace pelmor
