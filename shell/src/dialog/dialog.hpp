#pragma once

// The shell's own dialog: a small frameless window on the local page "dialog.html", centred
// over the main window and owned by it, that shows a message with one or two buttons and
// answers once whether the primary button was chosen. One dialog is open at a time: a newer one
// replaces it, and the replaced one answers false.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <framework/app_ref.hpp>
#include <framework/error.hpp>
#include <framework/window.hpp>
#include <support/url.hpp>

namespace pelmor {

// Takes the answer, true for the primary button; called at most once, on a blocking worker.
using AnswerCallback = std::move_only_function<void(bool)>;

inline constexpr double DIALOG_WIDTH = 320;
inline constexpr double DIALOG_MAX_HEIGHT = 480;
inline constexpr std::size_t HEADLINE_CHARS_PER_LINE = 34;
inline constexpr std::size_t DETAIL_CHARS_PER_LINE = 40;
inline constexpr std::string_view DIALOG_LABEL_PREFIX = "dialog-";
inline constexpr std::string_view DIALOG_PAGE = "dialog.html";
inline constexpr std::string_view DIALOG_TITLE = "Pelmor";
inline constexpr std::string_view DIALOG_FAILED = "could not open a dialog";

// The suffix of the next dialog window's label; every build takes one, failed ones too.
extern std::atomic<std::uint32_t> next_dialog_number;

// Shared by the job that opens a dialog and its window's event handler; the first answer takes
// the callback out.
struct DialogState {
  std::mutex mutex;  // guards on_answer only
  std::optional<AnswerCallback> on_answer;
};

// The choice the page reported (true: primary), read when the window goes.
using ChoiceFlag = std::shared_ptr<std::atomic<bool>>;

// What the page shows, handed to it as window.__PELMOR_DIALOG__.
struct DialogContent {
  std::optional<std::string> detail;  // after the first blank line; none without one
  std::string headline;               // before the first blank line, or the whole message
  std::string primary;
  std::optional<std::string> secondary;
};

// Everything a caller hands over but the callback.
struct DialogRequest {
  std::string message;
  std::string primary;
  std::optional<std::string> secondary;
};

// --- any thread
void show_dialog(const framework::AppRef& app, std::string message, std::string primary,
                 std::optional<std::string> secondary, AnswerCallback on_answer);
// A question with a primary and (optionally) a secondary button.
void ask_question(const framework::AppRef& app, std::string message, std::string primary,
                  std::optional<std::string> secondary, AnswerCallback on_answer);
// A message with one "OK" button; the answer is of no interest.
void inform(const framework::AppRef& app, std::string message);

// --- the main thread
void open_dialog_on_main_thread(const framework::AppRef& app, DialogRequest request,
                                AnswerCallback on_answer);
framework::Result<void> build_dialog_window(const framework::AppRef& app,
                                            const DialogRequest& request,
                                            std::shared_ptr<DialogState> state);
bool on_dialog_navigation(const framework::AppRef& app, const std::string& label,
                          const ChoiceFlag& choice, const support::Url& url);
void on_dialog_page_load(const framework::PageWindow& window, framework::PageLoadPhase phase,
                         const support::Url& url);
// The page comes back once, with the same message and buttons. A dialog that loses it again, or
// cannot load it, closes and answers as any dialog that goes, rather than stay without a button.
// `losses` counts the window's losses so far.
void on_dialog_page_lost(int& losses, const framework::PageWindow& window,
                         framework::PageProcessLoss loss);
void on_dialog_window_event(const std::shared_ptr<DialogState>& state, const ChoiceFlag& choice,
                            const framework::PageWindow& window, framework::WindowEventKind kind);

// --- any thread
// Starts a task that destroys the window.
void close_dialog_window(const framework::PageWindow& window);
// The first call hands the callback to a blocking worker; later calls do nothing.
void resolve_dialog(const framework::AppRef& app, DialogState& state, bool answer);
void deliver_dialog_answer(AnswerCallback on_answer, bool answer);

// --- the page's content and the window's geometry
DialogContent dialog_content(const DialogRequest& request);
// The content as compact JSON: its four keys in order, absent values as null.
std::string dialog_content_json(const DialogContent& content);
// "window.__PELMOR_DIALOG__ = " followed by the content's JSON and ";".
std::string dialog_script(const DialogContent& content);
// The estimated number of lines `text` takes at `per_line` characters a line.
std::size_t count_text_lines(std::string_view text, std::size_t per_line);
// The window's inner height in logical pixels, at most DIALOG_MAX_HEIGHT.
double height_for(std::string_view headline, const std::optional<std::string>& detail,
                  bool has_secondary);
// Where a dialog of `height` stands, in logical pixels, to be centred over the outer rectangle
// of a window at `position` with `size` (physical pixels) and `scale`.
framework::LogicalPosition dialog_position(double scale, framework::PhysicalPosition position,
                                           framework::PhysicalSize size, double height);

}  // namespace pelmor
