#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/backend.hpp"
#include "framework/error.hpp"
#include "framework/window.hpp"
#include "gtk/command_relay.hpp"
#include "gtk/gobject_ref.hpp"
#include "gtk/top_document_rules.hpp"

namespace framework::gtk {

// One top-level window holding one web view, and the engine's signals of both turned into the
// core's events. Lives on the main thread.
class NativeWindow {
 public:
  struct Setup {
    BackendEvents& events;
    WebKitWebContext* context;
    GtkWindow* owner;                  // null for none
    const std::optional<Image>& icon;  // the application's, for a window without its own
    std::function<void()> gone;        // the native window was destroyed
  };

  // Builds the window and starts loading its page. The page scripts are the core's, in order.
  NativeWindow(const PageWindowSpec& spec, Setup setup);
  // Tears the native window down without reporting it.
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // The vertical box above the web view where the application menu goes.
  GtkBox* menu_slot() const { return menu_slot_; }

  void set_window_background(Color color);
  void set_page_background(Color color);
  // Loads the current history entry again, or the address being loaded when there is none; the
  // engine starts a new process for it when the page's was lost.
  void reload();

 private:
  // Keeps the top document on the spec's origins; the first page loads once the rules are in.
  void load_under_rules(std::string address);
  // An http(s) address outside the top-document origins, which the rules stop as a top document.
  bool leaves_top_document_origins(const support::Url& url) const;
  void connect_signals();
  void disconnect_signals();

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void on_departure(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
  static void on_title_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);

  BackendEvents& events_;
  std::string label_;
  std::function<void()> gone_;
  GtkWindow* window_ = nullptr;
  GtkBox* menu_slot_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GObjectRef<GtkCssProvider> background_;
  // The document the view committed last, same-document changes included.
  CommittedPage committed_;
  std::shared_ptr<PendingReplies> replies_ = std::make_shared<PendingReplies>();
  std::vector<support::Origin> top_document_origins_;
  bool frames_unfiltered_ = false;  // the top-document rules are in place
  bool new_windows_ = false;        // the window has a new-window handler
  // The address of a link that the engine saves, clicked as if for a new window, whose
  // navigation the engine is about to ask for: a download, not a new window.
  std::optional<std::string> download_click_;
  // Gone with the window, so that work finishing later knows not to touch it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool provisional_ = false;  // a load started and has not committed yet
  // A failed load whose error page the engine shows under the failed address: neither the end
  // of the failed load nor that of its error page is the page sought having loaded.
  enum class ErrorPage { None, FailedLoadEnding, Coming, Loading };
  ErrorPage error_page_ = ErrorPage::None;
  std::string error_page_for_;  // the failed address
  bool resizable_ = true, minimizable_ = true, maximizable_ = true;
};

}  // namespace framework::gtk
