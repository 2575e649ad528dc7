#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/backend.hpp"
#include "gtk/gobject_ref.hpp"
#include "gtk/menu_bar.hpp"
#include "gtk/native_window.hpp"

namespace framework::gtk {

// The GTK 3 + WebKitGTK backend: one web context for the application, one native window per
// label, the application menu in the window labelled "main", the GLib main loop.
class GtkBackend final : public Backend {
 public:
  GtkBackend() = default;
  ~GtkBackend() override;

  Result<void> attach(BackendEvents& events, const AppContext& context) override;
  void run(const std::function<void()>& ready) override;
  void quit() override;
  void wake() override;

  Result<void> create_window(const PageWindowSpec& spec) override;
  void destroy_window(const std::string& label) override;
  Result<void> show(const std::string& label) override;
  Result<void> focus(const std::string& label) override;
  Result<void> unminimize(const std::string& label) override;
  Result<void> set_title(const std::string& label, const std::string& title) override;
  Result<void> set_window_background(const std::string& label, Color color) override;
  Result<void> set_page_background(const std::string& label, Color color) override;
  Result<void> run_script(const std::string& label, const std::string& script) override;
  Result<void> reload(const std::string& label) override;
  Result<Theme> theme(const std::string& label) override;
  Result<double> scale_factor(const std::string& label) override;
  Result<PhysicalPosition> outer_position(const std::string& label) override;
  Result<PhysicalSize> outer_size(const std::string& label) override;
  void* native_handle(const std::string& label) override;
  Result<void> open_external_url(const std::string& url) override;

  void ask_save_path(const SaveDialogRequest& request, SaveDialogDone done) override;
  Result<void> set_menu(const AppMenu& menu) override;
  void menu_item_changed(const AppMenuItem& item) override;

 private:
  Result<NativeWindow*> window(const std::string& label);
  std::optional<std::string> label_of(WebKitWebView* view) const;
  static gboolean run_jobs(gpointer self);

  BackendEvents* events_ = nullptr;
  std::optional<Image> icon_;
  // Members go in reverse order: the menu, then the windows, then what they share.
  GObjectRef<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
  std::unique_ptr<MenuBar> menu_;
  GMainLoopRef loop_;
  bool quit_early_ = false;  // quit came before the loop ran

  // wake() may come from any thread; one pending idle source serves all calls until it runs.
  std::mutex wake_mutex_;
  guint wake_source_ = 0;
};

}  // namespace framework::gtk
