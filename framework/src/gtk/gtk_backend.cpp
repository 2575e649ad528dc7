/*
 * Implements the backend on GTK and WebKitGTK. attach must come first: it opens the display,
 * adopts the portal colour scheme before any window exists, builds the shared web context, and
 * hooks the local page scheme and the download watch to it. run then creates the main loop and
 * queues the ready callback. Windows live in a table keyed by label; each per-window method looks
 * its label up and forwards to GTK, returning an error for an unknown label. wake lets any thread
 * schedule a single idle source that runs the core's main-thread jobs. quit stops the loop, or
 * stops run before it starts.
 */
#include "gtk/gtk_backend.hpp"

#include "gtk/desktop_theme.hpp"
#include "gtk/download_watch.hpp"
#include "gtk/local_page_scheme.hpp"
#include "gtk/page_extension_folder.hpp"
#include "gtk/save_dialog.hpp"
#include "gtk/web_context.hpp"

namespace framework {

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<gtk::GtkBackend>();
}

}  // namespace framework

namespace framework::gtk {

namespace {

// The window that carries the application menu.
constexpr std::string_view MENU_WINDOW = "main";

}  // namespace

// Removes a pending wake source, so run_jobs never runs with a pointer to a destroyed backend.
GtkBackend::~GtkBackend() {
  {
    std::lock_guard lock(wake_mutex_);
    if (wake_source_) g_source_remove(wake_source_);
    wake_source_ = 0;
  }
}

Result<void> GtkBackend::attach(BackendEvents& events, const AppContext& context) {
  // Display first: every later GTK call needs it.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display for the windows");
  adopt_portal_colour_scheme();
  auto extension = page_extension_folder();
  // On failure events_ stays unset, so the backend must not be run or given windows after a failed
  // attach.
  if (!extension) return std::unexpected(extension.error());
  events_ = &events;
  icon_ = context.window_icon;
  web_context_ = adopt(make_web_context(context.config, *extension));
  register_local_page_scheme(web_context_.get(), events);
  // The lambda captures this, so the backend must outlive the web context's download handlers.
  watch_downloads(web_context_.get(), events, FolderResolver(context.config.identifier),
                  [this](WebKitWebView* view) { return label_of(view); });
  return {};
}

void GtkBackend::run(const std::function<void()>& ready) {
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  // quit() called before this point only set quit_early_, so run returns without entering the
  // loop.
  if (quit_early_) return;
  // The callback is copied to the heap; the destroy notify deletes it after its single run, or
  // when the source is dropped unrun.
  auto* start = new std::function<void()>(ready);
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      start, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_main_loop_run(loop_.get());
}

void GtkBackend::quit() {
  // Before run has made a loop, there is nothing to quit, so the request is remembered for run.
  if (loop_) {
    g_main_loop_quit(loop_.get());
  } else {
    quit_early_ = true;
  }
}

void GtkBackend::wake() {
  // May be called from any thread. The mutex and the nonzero wake_source_ fold any number of wakes
  // before the next dispatch into one idle source.
  std::lock_guard lock(wake_mutex_);
  if (wake_source_) return;
  wake_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, run_jobs, this, nullptr);
}

gboolean GtkBackend::run_jobs(gpointer data) {
  auto& self = *static_cast<GtkBackend*>(data);
  {
    // Cleared before the jobs run, so a job queued while they run wakes the loop again.
    std::lock_guard lock(self.wake_mutex_);
    self.wake_source_ = 0;
  }
  // Every job queued up to now runs in this one dispatch.
  self.events_->run_main_thread_jobs();
  return G_SOURCE_REMOVE;
}

Result<NativeWindow*> GtkBackend::window(const std::string& label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail("no window labelled \"" + label + "\"");
  return found->second.get();
}

std::optional<std::string> GtkBackend::label_of(WebKitWebView* view) const {
  // A linear scan over all windows; none when the view belongs to no window in the table.
  for (const auto& [label, window] : windows_) {
    if (window->view() == view) return label;
  }
  return std::nullopt;
}

Result<void> GtkBackend::create_window(const PageWindowSpec& spec) {
  // Labels are unique: a second window with a taken label is refused before anything is built.
  if (windows_.contains(spec.label)) {
    return fail("a window labelled \"" + spec.label + "\" already exists");
  }
  GtkWindow* owner = nullptr;
  if (spec.owner) {
    auto found = window(*spec.owner);
    if (!found) return std::unexpected(found.error());
    owner = (*found)->window();
  }
  std::string label = spec.label;
  // Runs when the window goes, as destroy_window relies on. It detaches the menu first when the
  // menu window leaves, then erases the entry, which destroys the NativeWindow.
  auto gone = [this, label] {
    if (menu_ && label == MENU_WINDOW) menu_->forget_window();
    windows_.erase(label);
  };
  auto& created = windows_[label] = std::make_unique<NativeWindow>(
      spec, NativeWindow::Setup{*events_, web_context_.get(), owner, icon_, gone});
  // The application menu is shown only in the window labelled "main", also when that window is
  // created after set_menu.
  if (menu_ && label == MENU_WINDOW) menu_->show_in(created.get());
  return {};
}

void GtkBackend::destroy_window(const std::string& label) {
  auto found = windows_.find(label);
  // An unknown label is ignored rather than reported.
  if (found == windows_.end()) return;
  // The window's destroy signal reports it and drops it from the table.
  gtk_widget_destroy(GTK_WIDGET(found->second->window()));
}

Result<void> GtkBackend::show(const std::string& label) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  gtk_widget_show(GTK_WIDGET((*found)->window()));
  return {};
}

Result<void> GtkBackend::focus(const std::string& label) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  gtk_window_present((*found)->window());
  // Presenting raises the window; focusing the view then sends keystrokes to the page instead of
  // the window frame.
  gtk_widget_grab_focus(GTK_WIDGET((*found)->view()));
  return {};
}

Result<void> GtkBackend::unminimize(const std::string& label) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  gtk_window_deiconify((*found)->window());
  return {};
}

Result<void> GtkBackend::set_title(const std::string& label, const std::string& title) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  gtk_window_set_title((*found)->window(), title.c_str());
  return {};
}

Result<void> GtkBackend::set_window_background(const std::string& label, Color color) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  (*found)->set_window_background(color);
  return {};
}

Result<void> GtkBackend::set_page_background(const std::string& label, Color color) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  (*found)->set_page_background(color);
  return {};
}

Result<void> GtkBackend::run_script(const std::string& label, const std::string& script) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  // No callback is given, so the script's result and any error it raises are not collected.
  webkit_web_view_evaluate_javascript((*found)->view(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

Result<void> GtkBackend::reload(const std::string& label) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  (*found)->reload();
  return {};
}

Result<Theme> GtkBackend::theme(const std::string& label) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  return desktop_theme(GTK_WIDGET((*found)->window()));
}

Result<double> GtkBackend::scale_factor(const std::string& label) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  // GTK's scale factor is a whole number, e.g. 1 or 2, never 1.5.
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET((*found)->window())));
}

namespace {

// The window's outer rectangle (frame included) in logical pixels. A window that has no native
// surface yet has no frame: its own position and size stand for it.
GdkRectangle outer_rectangle(GtkWindow* window) {
  GdkRectangle rectangle{};
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(surface, &rectangle);
    return rectangle;
  }
  gtk_window_get_position(window, &rectangle.x, &rectangle.y);
  gtk_window_get_size(window, &rectangle.width, &rectangle.height);
  return rectangle;
}

}  // namespace

Result<PhysicalPosition> GtkBackend::outer_position(const std::string& label) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  // Logical pixels times the integer scale: a frame at x = 100 with scale 2 gives 200.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET((*found)->window()));
  GdkRectangle outer = outer_rectangle((*found)->window());
  return PhysicalPosition{outer.x * scale, outer.y * scale};
}

Result<PhysicalSize> GtkBackend::outer_size(const std::string& label) {
  auto found = window(label);
  if (!found) return std::unexpected(found.error());
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET((*found)->window()));
  GdkRectangle outer = outer_rectangle((*found)->window());
  return PhysicalSize{static_cast<std::uint32_t>(outer.width * scale),
                      static_cast<std::uint32_t>(outer.height * scale)};
}

void* GtkBackend::native_handle(const std::string& label) {
  auto found = window(label);
  return found ? static_cast<void*>((*found)->window()) : nullptr;
}

Result<void> GtkBackend::open_external_url(const std::string& url) {
  GMemory<> scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return fail("\"" + url + "\" is not a URL");
  // A missing handler is reported at once; the outcome of the launch itself is not reported.
  auto handler = adopt(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!handler)
    return fail("no program of the desktop opens " + std::string(scheme.get()) + " links");
  // The launch itself may take a while (a browser starting); the loop does not wait for it.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
  return {};
}

void GtkBackend::ask_save_path(const SaveDialogRequest& request, SaveDialogDone done) {
  GtkWindow* owner = nullptr;
  if (request.owner) {
    // An owner label with no window falls back to a dialog without a parent instead of failing.
    if (auto found = window(*request.owner)) owner = (*found)->window();
  }
  show_save_dialog(owner, request, std::move(done));
}

Result<void> GtkBackend::set_menu(const AppMenu& menu) {
  // The quit item stops the loop through this backend. A new menu replaces the old one and is
  // shown at once if "main" already exists.
  auto made = MenuBar::make(menu, *events_, [this] { quit(); });
  if (!made) return std::unexpected(made.error());
  menu_ = std::move(*made);
  auto main = windows_.find(MENU_WINDOW);
  if (main != windows_.end()) menu_->show_in(main->second.get());
  return {};
}

void GtkBackend::menu_item_changed(const AppMenuItem& item) {
  // Ignored while no menu has been set.
  if (menu_) menu_->item_changed(item);
}

}  // namespace framework::gtk
