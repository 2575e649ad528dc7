#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <support/url.hpp>

#include "framework/app_ref.hpp"
#include "framework/error.hpp"

namespace framework {

struct LogicalSize {
  double width = 0, height = 0;
};
struct LogicalPosition {
  double x = 0, y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
};
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};
enum class Theme { Light, Dark };

// An RGBA image, 8 bits per channel, rows top to bottom.
struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// What a window shows first: a file of the local page store or an external URL.
struct PageUrl {
  enum class Kind { Local, External };
  Kind kind = Kind::Local;
  std::string target;  // the store path ("index.html") or the URL's href

  static PageUrl local(std::string path) { return {Kind::Local, std::move(path)}; }
  static PageUrl external(const support::Url& url) { return {Kind::External, url.href()}; }
};

enum class PageLoadPhase { Started, Finished };
enum class WindowEventKind { CloseRequested, Destroyed };
enum class NewWindowAnswer { Deny };
// Why the engine's process that ran a window's page ended under it: it crashed (or was killed),
// it went over the engine's memory limit, or it was ended on purpose.
enum class PageProcessLoss { Crashed, MemoryLimit, Ended };

// Names one download across its two stages; never given twice within a process. Two downloads
// of one URL at once have different ids.
using DownloadId = std::uint64_t;

// A download of a window's page (or of a frame inside it), in the two stages the handler sees.
struct DownloadRequested {
  DownloadId id = 0;
  std::string url;
  std::string destination;  // proposed by the engine; the handler may replace it
};
struct DownloadFinished {
  DownloadId id = 0;
  std::string url;
  std::optional<std::string> path;
  bool success = false;
};
using DownloadStage = std::variant<DownloadRequested*, DownloadFinished>;

// A top-level window holding one web view. A cheap handle: the window itself belongs to the
// main thread, and operations on a handle whose window is gone fail with an error.
class PageWindow {
 public:
  PageWindow(AppRef app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  const AppRef& app() const { return app_; }

 private:
  AppRef app_;
  std::string label_;
};

// The pointer button that activated a link; none when a key did (Enter on a focused link).
enum class PointerButton { None, Primary, Middle, Other };

// How the user activated a link of a page: the button and the keys held.
struct LinkActivation {
  PointerButton button = PointerButton::Primary;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
};

using NavigationFilter = std::function<bool(const support::Url&)>;
using NewWindowHandler = std::function<NewWindowAnswer(const support::Url&)>;
using PageLoadHandler = std::function<void(const PageWindow&, PageLoadPhase, const support::Url&)>;
using TitleChangeHandler = std::function<void(const PageWindow&, const std::string&)>;
// For DownloadRequested the answer allows (true) or refuses the download; it is ignored for
// DownloadFinished.
using DownloadHandler = std::function<bool(const PageWindow&, DownloadStage)>;
using WindowEventHandler = std::function<void(const PageWindow&, WindowEventKind)>;
using PageProcessHandler = std::function<void(const PageWindow&, PageProcessLoss)>;

struct PageWindowSpec {
  std::string label;
  PageUrl url = PageUrl::local("index.html");
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;
  std::optional<std::string> owner;  // label of the owner window
  std::string init_script;           // top frame only, at document start
  bool visible = true;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool centered = false;
  bool system_frame = true;
  bool hidden_from_taskbar = false;
  bool frameless_shadow = false;
  bool intercept_file_drops = true;
  // The http(s) origins whose documents the window shows as its top document. When given, frames
  // of other origins load without asking the navigation filter, while a top-document navigation
  // to any other http(s) origin is stopped before its request leaves and then reaches the filter
  // (so a filter cannot allow one). A link or form of the top document that would go there is
  // cancelled in the page before the navigation begins, so the document keeps its loads and runs
  // no beforeunload; the filter sees each such navigation once either way. Empty: the filter
  // decides every navigation, frames' included.
  std::vector<support::Origin> top_document_origins;

  NavigationFilter navigation_filter;
  // Asked for every new window a page requests. A link activated by the middle button, or by the
  // first button or a key with Ctrl or Shift held, requests a new window too, wherever it leads:
  // it comes here, never to the filter, and the document it was clicked in stays as it is. A link
  // in editable text keeps its editing behaviour instead. In a window with top-document origins a
  // link that the engine saves (an HTML link naming a download of the clicked document's own
  // origin, blob: addresses included, or a data: address) stays its download, in a frame too:
  // its navigation goes on as a plain click's would. The engine ignores `download` anywhere else,
  // so such a link asks for a new window like any other. Without this handler such a click is
  // left to the navigation filter like any other.
  NewWindowHandler new_window_handler;
  PageLoadHandler page_load_handler;
  TitleChangeHandler title_change_handler;
  DownloadHandler download_handler;
  WindowEventHandler window_event_handler;
  // Told when the process that ran the window's page ends under it. The window keeps its last
  // picture and takes no input until `reload_page` brings the page back; without this handler
  // it stays so.
  PageProcessHandler page_process_handler;
};

// Window operations. Those that change a window are carried out on the main thread (at once when
// called there); queries wait for the main thread's answer.
// On the main thread only. The label must be new; an owner must be open.
Result<PageWindow> open_web_window(const AppRef& app, PageWindowSpec spec);
std::optional<PageWindow> find_window(const AppRef& app, std::string_view label);
std::vector<PageWindow> list_windows(const AppRef& app);

Result<void> show_window(const PageWindow& window);
Result<void> focus_window(const PageWindow& window);
Result<void> unminimize_window(const PageWindow& window);
Result<void> set_window_title(const PageWindow& window, std::string title);
Result<void> set_window_background(const PageWindow& window, Color color);
Result<void> set_page_background(const PageWindow& window, Color color);
Result<void> set_window_event_handler(const PageWindow& window, WindowEventHandler handler);
// Always queued: takes effect after the current main-thread job; the destroyed event follows.
Result<void> destroy_window(const PageWindow& window);
// Runs a script in the window's current top document; no wait, no result.
Result<void> run_page_script(const PageWindow& window, std::string script);
// Loads the window's current page again (its current history entry, or the address it was
// loading when it has none), in a new process when the page's process was lost.
Result<void> reload_page(const PageWindow& window);

Result<Theme> window_theme(const PageWindow& window);
// Positive and finite; any other answer of the window system is an error.
Result<double> window_scale_factor(const PageWindow& window);
Result<PhysicalPosition> window_outer_position(const PageWindow& window);
Result<PhysicalSize> window_outer_size(const PageWindow& window);
// The platform's native window handle (for owning system dialogs), asked of the main thread
// like a query; null when unknown.
void* native_window_handle(const PageWindow& window);

}  // namespace framework
