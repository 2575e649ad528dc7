#include "gtk/native_window.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "framework/assets.hpp"
#include "gtk/command_relay.hpp"
#include "gtk/gobject_ref.hpp"
#include "gtk/top_document_departures.hpp"
#include "gtk/window_flags.hpp"

namespace framework::gtk {

namespace {

constexpr LogicalSize DEFAULT_INNER_SIZE{800, 600};

GdkRGBA to_rgba(Color color) {
  return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

int to_pixels(double logical) {
  return static_cast<int>(std::lround(logical));
}

GdkPixbuf* pixbuf_of(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

WebKitUserContentManager* content_manager_for(const std::vector<PageScript>& scripts) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const auto& script : scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.source.c_str(),
                               script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                      : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  }
  return manager;
}

std::string page_address(const PageUrl& url) {
  return url.kind == PageUrl::Kind::Local ? local_page_url(url.target) : url.target;
}

// Files dragged in from other programs stop here: without this the engine would open a dropped
// file in place of the page. Drags inside the page still work.
bool is_foreign_file_drag(GtkWidget* view, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  return gtk_drag_dest_find_target(view, context, nullptr) != GDK_NONE &&
         g_list_find(gdk_drag_context_list_targets(context),
                     gdk_atom_intern_static_string("text/uri-list")) != nullptr;
}

gboolean refuse_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                            gpointer) {
  if (!is_foreign_file_drag(view, context)) return FALSE;
  gdk_drag_status(context, GdkDragAction(0), time);
  return TRUE;
}

gboolean refuse_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                          gpointer) {
  if (!is_foreign_file_drag(view, context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

// The engine hands the side buttons (X buttons 8 and 9) to pages as button 0, so a page cannot
// tell back from forward. They are kept from the engine and given to the top document as the
// DOM's back and forward buttons instead, aimed where the engine would have aimed them.
constexpr const char* DISPATCH_SIDE_BUTTON = R"JS(
const target = document.elementFromPoint(x, y) || document.documentElement;
if (target) {
  target.dispatchEvent(new MouseEvent(type, {
    bubbles: true, cancelable: true, composed: true, view: window, detail: 1, button, buttons,
    clientX: x, clientY: y, screenX, screenY, ctrlKey, shiftKey, altKey, metaKey}));
})JS";

constexpr int DOM_BACK = 3, DOM_FORWARD = 4;
constexpr const char* SIDE_BUTTON_WORLD = "framework-side-buttons";

// The DOM's `buttons` bits of the buttons held, from the X state, which has no bits for the side
// buttons: a press adds its own.
int dom_buttons(const GdkEventButton& event, int dom_button) {
  int held = 0;
  if (event.state & GDK_BUTTON1_MASK) held |= 1;
  if (event.state & GDK_BUTTON3_MASK) held |= 2;
  if (event.state & GDK_BUTTON2_MASK) held |= 4;
  if (event.type == GDK_BUTTON_PRESS) held |= 1 << dom_button;
  return held;
}

gboolean on_side_button(GtkWidget* widget, GdkEventButton* event, gpointer) {
  int dom_button = event->button == 8 ? DOM_BACK : event->button == 9 ? DOM_FORWARD : -1;
  if (dom_button < 0) return FALSE;
  // A double or triple press comes after a plain press that the page already had.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;

  auto* view = WEBKIT_WEB_VIEW(widget);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &origin_x, &origin_y);
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    origin_x += allocation.x;
    origin_y += allocation.y;
  }
  double zoom = webkit_web_view_get_zoom_level(view);
  if (zoom <= 0) zoom = 1;
  // The engine takes no booleans as arguments; the event's fields turn 0 and 1 into them.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "type", "s",
                        event->type == GDK_BUTTON_PRESS ? "mousedown" : "mouseup");
  g_variant_dict_insert(&arguments, "x", "d", (event->x_root - origin_x) / zoom);
  g_variant_dict_insert(&arguments, "y", "d", (event->y_root - origin_y) / zoom);
  g_variant_dict_insert(&arguments, "screenX", "d", event->x_root);
  g_variant_dict_insert(&arguments, "screenY", "d", event->y_root);
  g_variant_dict_insert(&arguments, "button", "i", dom_button);
  g_variant_dict_insert(&arguments, "buttons", "i", dom_buttons(*event, dom_button));
  g_variant_dict_insert(&arguments, "ctrlKey", "i", (event->state & GDK_CONTROL_MASK) ? 1 : 0);
  g_variant_dict_insert(&arguments, "shiftKey", "i", (event->state & GDK_SHIFT_MASK) ? 1 : 0);
  g_variant_dict_insert(&arguments, "altKey", "i", (event->state & GDK_MOD1_MASK) ? 1 : 0);
  g_variant_dict_insert(&arguments, "metaKey", "i", (event->state & GDK_META_MASK) ? 1 : 0);
  // A world of its own, so that a page that replaced MouseEvent or elementFromPoint still gets
  // the engine's; the page's listeners hear the event all the same.
  webkit_web_view_call_async_javascript_function(view, DISPATCH_SIDE_BUTTON, -1,
                                                 g_variant_dict_end(&arguments), SIDE_BUTTON_WORLD,
                                                 nullptr, nullptr, nullptr, nullptr);
  return TRUE;
}

// Whether the engine shows its error page for a failed load of the top document. It does not
// when the load was cancelled or turned into a download: the page stays as it was.
bool shows_error_page(const GError* error) {
  return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
         !g_error_matches(error, WEBKIT_POLICY_ERROR,
                          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
         !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

// How the user activated the link that a navigation follows; none for any other navigation.
std::optional<LinkActivation> link_activation(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return std::nullopt;
  const guint button = webkit_navigation_action_get_mouse_button(action);
  const guint keys = webkit_navigation_action_get_modifiers(action);
  return LinkActivation{button == 0   ? PointerButton::None
                        : button == 1 ? PointerButton::Primary
                        : button == 2 ? PointerButton::Middle
                                      : PointerButton::Other,
                        (keys & GDK_CONTROL_MASK) != 0, (keys & GDK_SHIFT_MASK) != 0,
                        (keys & GDK_MOD1_MASK) != 0, (keys & GDK_META_MASK) != 0};
}

}  // namespace

NativeWindow::NativeWindow(const PageWindowSpec& spec, Setup setup)
    : events_(setup.events), label_(spec.label), gone_(std::move(setup.gone)) {
  auto scripts = adopt(content_manager_for(events_.page_scripts(label_)));
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context,
                                       "user-content-manager", scripts.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Every request for a new window reaches the new-window policy, gesture or not; none opens.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  if (setup.owner) gtk_window_set_transient_for(window_, setup.owner);
  if (setup.icon) {
    if (GdkPixbuf* icon = pixbuf_of(*setup.icon)) {
      gtk_window_set_icon(window_, icon);
      g_object_unref(icon);
    }
  }

  resizable_ = spec.resizable;
  new_windows_ = static_cast<bool>(spec.new_window_handler);
  minimizable_ = spec.minimizable;
  maximizable_ = spec.maximizable;
  gtk_window_set_resizable(window_, spec.resizable);
  if (!spec.system_frame) remove_system_frame(window_, spec.frameless_shadow);
  if (spec.hidden_from_taskbar) {
    gtk_window_set_skip_taskbar_hint(window_, TRUE);
    gtk_window_set_skip_pager_hint(window_, TRUE);
  }

  {
    // GTK would otherwise size the window to the web view's tiny natural size.
    LogicalSize inner = spec.inner_size.value_or(DEFAULT_INNER_SIZE);
    int width = to_pixels(inner.width), height = to_pixels(inner.height);
    gtk_window_set_default_size(window_, width, height);
    // A fixed-size window takes its size from what its content asks for.
    if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  }
  if (spec.min_inner_size && spec.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), to_pixels(spec.min_inner_size->width),
                                to_pixels(spec.min_inner_size->height));
  }
  if (spec.position) {
    gtk_window_move(window_, to_pixels(spec.position->x), to_pixels(spec.position->y));
  } else if (spec.centered) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }

  menu_slot_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(menu_slot_), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);

  // Connected before the engine's own handler, which then never sees the side buttons.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_side_button), nullptr);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_side_button), nullptr);
  if (spec.intercept_file_drops) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(refuse_drag_motion), nullptr);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(refuse_drag_drop), nullptr);
  }
  connect_signals();

  // Built hidden unless asked otherwise, so a window can take its colours before it shows.
  gtk_widget_show_all(column);
  if (spec.visible) gtk_widget_show(GTK_WIDGET(window_));
  if (spec.top_document_origins.empty()) {
    webkit_web_view_load_uri(view_, page_address(spec.url).c_str());
  } else {
    top_document_origins_ = spec.top_document_origins;
    load_under_rules(page_address(spec.url));
  }
}

void NativeWindow::load_under_rules(std::string address) {
  std::weak_ptr<bool> alive = alive_;
  compile_rules(top_document_rules(top_document_origins_), [this, alive, address](
                                                               WebKitUserContentFilter* filter,
                                                               const std::string& error) {
    if (alive.expired() || !window_) return;
    if (filter) {
      auto* manager = webkit_web_view_get_user_content_manager(view_);
      webkit_user_content_manager_add_filter(manager, filter);
      frames_unfiltered_ = true;
      g_signal_connect(manager,
                       (std::string("script-message-received::") + DEPARTURE_MESSAGE).c_str(),
                       G_CALLBACK(on_departure), this);
      if (!catch_departures(manager, top_document_origins_, new_windows_))
        g_warning("links of window \"%s\" to other sites unload its page before they are refused",
                  label_.c_str());
    } else {
      // Without the rules the filter keeps deciding every navigation.
      g_warning("frames of other origins stay refused in window \"%s\": %s", label_.c_str(),
                error.c_str());
    }
    webkit_web_view_load_uri(view_, address.c_str());
  });
}

bool NativeWindow::leaves_top_document_origins(const support::Url& url) const {
  if (url.scheme() != "http" && url.scheme() != "https") return false;
  const auto origin = url.origin();
  return std::ranges::find(top_document_origins_, origin) == top_document_origins_.end();
}

NativeWindow::~NativeWindow() {
  if (window_) {
    disconnect_signals();
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void NativeWindow::connect_signals() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_changed), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
}

void NativeWindow::disconnect_signals() {
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
}

void NativeWindow::set_window_background(Color color) {
  if (!background_) {
    background_ = adopt(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(background_.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  GdkRGBA rgba = to_rgba(color);
  const GMemory<> colour(gdk_rgba_to_string(&rgba));
  const std::string css = std::string("window { background-color: ") + colour.get() + "; }";
  gtk_css_provider_load_from_data(background_.get(), css.c_str(), -1, nullptr);
}

void NativeWindow::set_page_background(Color color) {
  GdkRGBA rgba = to_rgba(color);
  webkit_web_view_set_background_color(view_, &rgba);
}

gboolean NativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto url =
      support::parse_url(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Nothing opens inside the program; the core hears of the request.
    if (url) self.events_.new_window_requested(self.label_, *url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The engine's navigation request does not say which frame it is for. Under the window's
  // top-document rules an http(s) navigation outside the top-document origins goes ahead
  // unasked: in a frame it loads, while in the top document the rules stop it before its request
  // leaves, and its failure brings it to the filter (on_load_failed). Without the rules the
  // filter decides every navigation, a frame's too, so none of the top document's is missed.
  // A link clicked for a new window replaces no document, in a frame or at the top.
  auto link = link_activation(action);
  // A download link's click keeps the engine's own saving, whatever its keys.
  if (link && url && self.download_click_ == url->href()) link.reset();
  self.download_click_.reset();
  const bool new_window = self.new_windows_ && link && asks_for_new_window(*link);
  if (url && self.frames_unfiltered_ && self.leaves_top_document_origins(*url) && !new_window) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (url && self.events_.navigation_requested(self.label_, *url, link)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* NativeWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  auto url =
      support::parse_url(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (url) self.events_.new_window_requested(self.label_, *url);
  return nullptr;
}

void NativeWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string_view address = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self.provisional_ = true;
      self.error_page_ = self.error_page_ == ErrorPage::Coming && address == self.error_page_for_
                             ? ErrorPage::Loading
                             : ErrorPage::None;
      break;
    case WEBKIT_LOAD_COMMITTED:
      self.provisional_ = false;
      self.committed_ = CommittedPage::of(uri);
      self.replies_->new_page();
      return;
    case WEBKIT_LOAD_FINISHED:
      self.provisional_ = false;
      // First the failed load ends (the old document is about to go), then the error page.
      if (self.error_page_ == ErrorPage::FailedLoadEnding) {
        self.error_page_ = ErrorPage::Coming;
        return;
      }
      if (self.error_page_ == ErrorPage::Loading) {
        self.error_page_ = ErrorPage::None;
        return;
      }
      break;
    default:
      return;
  }
  auto url = support::parse_url(address);
  if (!url) return;
  self.events_.page_load(
      self.label_, event == WEBKIT_LOAD_STARTED ? PageLoadPhase::Started : PageLoadPhase::Finished,
      *url);
}

gboolean NativeWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                      GError* error, gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  self.provisional_ = false;
  if (blocked_by_content_rules(error)) {
    // A top-document navigation the rules stopped: the filter sees it once, here, and the page
    // stays as it was, without the engine's error page. The request never left.
    if (auto url = support::parse_url(failing_uri ? failing_uri : ""))
      (void)self.events_.navigation_requested(self.label_, *url, std::nullopt);
    return TRUE;
  }
  if (shows_error_page(error)) {
    self.error_page_ = ErrorPage::FailedLoadEnding;
    self.error_page_for_ = failing_uri ? failing_uri : "";
  }
  return FALSE;
}

void NativeWindow::on_departure(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  // The page cancelled the departure, so no navigation follows: the core hears of it here, once.
  // A download's click goes on, and its navigation is told apart when the engine asks.
  const auto departure = read_departure(message);
  if (!departure) return;
  const auto url = support::parse_url(departure->address);
  if (!url) return;
  switch (departure->download) {
    case DownloadClick::Reported:
      self.download_click_ = url->href();
      break;
    case DownloadClick::Withdrawn:
      if (self.download_click_ == url->href()) self.download_click_.reset();
      break;
    case DownloadClick::None:
      (void)self.events_.navigation_requested(self.label_, *url, departure->link);
      break;
  }
}

void NativeWindow::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  // While a load is provisional the view shows the address being loaded, not the document's.
  if (self.provisional_) return;
  self.committed_ = CommittedPage::of(webkit_web_view_get_uri(self.view_));
}

void NativeWindow::on_title_changed(GObject*, GParamSpec*, gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  const char* title = webkit_web_view_get_title(self.view_);
  self.events_.title_changed(self.label_, title ? title : "");
}

gboolean NativeWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  return relay_command_call(self.events_, self.label_, self.committed_, self.replies_, message);
}

void NativeWindow::reload() {
  if (webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_))) {
    webkit_web_view_reload(view_);
  } else if (const char* uri = webkit_web_view_get_uri(view_)) {
    webkit_web_view_load_uri(view_, uri);
  }
}

void NativeWindow::on_web_process_terminated(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  self.replies_->new_page();
  // Whatever was under way went with the process.
  self.provisional_ = false;
  self.error_page_ = ErrorPage::None;
  self.download_click_.reset();
  self.events_.page_process_lost(
      self.label_, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageProcessLoss::MemoryLimit
                   : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? PageProcessLoss::Ended
                                                                      : PageProcessLoss::Crashed);
}

gboolean NativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  // The core decides what a close request does; the window stays until it is destroyed.
  self.events_.close_requested(self.label_);
  return TRUE;
}

void NativeWindow::on_destroy(GtkWidget*, gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  self.disconnect_signals();
  self.window_ = nullptr;
  // `gone` drops this object; nothing of it may be touched afterwards.
  BackendEvents& events = self.events_;
  std::string label = self.label_;
  auto gone = std::move(self.gone_);
  gone();
  events.destroyed(label);
}

void NativeWindow::on_realize(GtkWidget* window, gpointer data) {
  auto& self = *static_cast<NativeWindow*>(data);
  apply_window_functions(window, {self.resizable_, self.minimizable_, self.maximizable_});
}

}  // namespace framework::gtk
