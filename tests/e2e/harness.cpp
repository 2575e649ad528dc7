/*
 * Runs Google Test cases inside a live application. `run_tests` builds the app with a plugin that
 * supplies page scripts and with command, menu and local-page handlers that forward to the shared
 * `Setup`, then runs every test from the app's setup hook, so `app()` is valid only during that
 * run. `WindowTest::open` wraps a window's handlers so that navigations, new windows, finished
 * loads, finished downloads and destruction are recorded in an `Observed` record before the test's
 * own handler runs, and it waits for the first load. `wait_until` pumps the default GLib main
 * context, so the asynchronous helpers (`run_js`, `snapshot`, `close`) make progress only while it
 * spins.
 */
#include "harness.hpp"

#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>

#include "framework/plugin.hpp"

namespace e2e {

namespace {

// Set only by the setup hook while `RUN_ALL_TESTS` runs and reset right after it; `app()`
// dereferences it without a check, so it must only be used from inside a test.
std::optional<framework::AppRef> running_app;

// Contributes nothing but page scripts, taken from the shared `Setup` at the moment the framework
// asks for them.
class ServiceScripts final : public framework::Plugin {
 public:
  std::string_view name() const override { return "e2e-service"; }
  framework::Result<void> setup(const framework::AppRef&) override { return {}; }
  std::vector<std::string> page_scripts() const override { return e2e::setup().service_scripts; }
};

}  // namespace

// Gives null when the window has no native handle; otherwise it returns the first web view found
// by the depth-first search in `find_widget`.
WebKitWebView* view_of(const framework::PageWindow& window) {
  auto* native = static_cast<GtkWidget*>(framework::native_window_handle(window));
  if (!native) return nullptr;
  // The view sits somewhere below the window.
  return WEBKIT_WEB_VIEW(find_widget(native, WEBKIT_TYPE_WEB_VIEW));
}

// A function-local static, built on first use, so tests and `main` can fill it before `run_tests`
// builds the app.
Setup& setup() {
  static Setup value;
  return value;
}

const framework::AppRef& app() {
  return *running_app;
}

// Allows `command` for windows whose label matches the `window` glob, from local pages by default
// or from URLs matching `remote` when one is given. `run_tests` copies the access rules once, at
// build time, so grants must be made before it is called.
void grant(const std::string& command, const std::string& window,
           const std::optional<std::string>& remote) {
  framework::CommandGrant grant{
      std::nullopt, {*support::compile_glob(window)}, {}, framework::LocalContext{}};
  if (remote) grant.context = framework::RemoteContext{*support::compile_url_pattern(*remote)};
  setup().access.allowed[command].push_back(std::move(grant));
}

// Returns 2 when the app cannot be built. Otherwise it returns the Google Test result, or 1 if the
// setup hook never ran.
int run_tests(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  framework::AppBuilder builder;
  builder.add_plugin(std::make_unique<ServiceScripts>());
  // With no test handler installed, every command is answered with false.
  builder.set_command_handler([](framework::CommandCall call) {
    return setup().commands ? setup().commands(std::move(call)) : false;
  });
  builder.set_menu_event_handler([](const framework::AppRef&, const std::string& id) {
    if (setup().menu) setup().menu(id);
  });
  int result = 1;
  // The tests run inside the hook, after the app is built and before the hook returns; `exit_app`
  // then ends `run_app` with the test result.
  builder.set_setup_hook([&result](const framework::AppRef& ref) -> framework::Result<void> {
    running_app = ref;
    result = RUN_ALL_TESTS();
    running_app.reset();
    framework::exit_app(ref, result);
    return {};
  });
  framework::AppContext context;
  context.config.product_name = "e2e";
  // Paths that are not in `setup().local_pages` get a plain-text "not found" page.
  context.local_pages = [](std::string_view path) {
    auto found = setup().local_pages.find(std::string(path));
    if (found == setup().local_pages.end()) {
      return framework::LocalPageResponse{"not found", "text/plain", {}};
    }
    return found->second;
  };
  // A copy: grants added after this point do not reach the built app.
  context.access = setup().access;
  auto built = framework::build_app(std::move(builder), std::move(context));
  if (!built) {
    std::fprintf(stderr, "e2e: cannot build the application: %s\n", built.error().text.c_str());
    return 2;
  }
  framework::run_app(std::move(*built));
  return result;
}

// At the deadline the condition is checked once more, so a condition that becomes true on the last
// iteration still counts as success. `g_main_context_iteration` does not block; when it dispatches
// nothing, the loop sleeps for 1 ms instead of spinning.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // Blocks for at most a short while, so the deadline is checked often.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// The condition is never true, so this pumps events for the whole duration and then gives up.
void pause(std::chrono::milliseconds duration) {
  wait_until([] { return false; }, duration);
}

// Each handler is wrapped so it records the event and then calls the test's handler. When the test
// set none, the defaults are: navigations allowed, new windows denied, downloads accepted.
// `observed` is captured by reference, so it must outlive the window. The result is a failure if
// no load finishes before `wait_until`'s timeout.
framework::Result<framework::PageWindow> open_loaded(framework::PageWindowSpec spec,
                                                     Observed& observed) {
  auto navigation = std::move(spec.navigation_filter);
  spec.navigation_filter = [&observed, navigation](const support::Url& url) {
    observed.navigations.push_back(url.href());
    return navigation ? navigation(url) : true;
  };
  auto new_window = std::move(spec.new_window_handler);
  spec.new_window_handler = [&observed, new_window](const support::Url& url) {
    observed.new_windows.push_back(url.href());
    return new_window ? new_window(url) : framework::NewWindowAnswer::Deny;
  };
  auto load = std::move(spec.page_load_handler);
  spec.page_load_handler = [&observed, load](const framework::PageWindow& window,
                                             framework::PageLoadPhase phase,
                                             const support::Url& url) {
    if (phase == framework::PageLoadPhase::Finished) observed.loads_finished.push_back(url.href());
    if (load) load(window, phase, url);
  };
  auto download = std::move(spec.download_handler);
  spec.download_handler = [&observed, download](const framework::PageWindow& window,
                                                framework::DownloadStage stage) {
    if (auto* finished = std::get_if<framework::DownloadFinished>(&stage)) {
      observed.downloads_finished.push_back(*finished);
    }
    return download ? download(window, stage) : true;
  };
  auto events = std::move(spec.window_event_handler);
  spec.window_event_handler = [&observed, events](const framework::PageWindow& window,
                                                  framework::WindowEventKind kind) {
    if (kind == framework::WindowEventKind::Destroyed) observed.destroyed = true;
    if (events) events(window, kind);
  };
  auto window = framework::open_web_window(app(), std::move(spec));
  if (!window) return window;
  if (!wait_until([&] { return !observed.loads_finished.empty(); })) {
    return framework::fail("the window's first page did not finish loading");
  }
  return window;
}

// The result of the destroy call is ignored; the wait ends when the Destroyed event sets
// `observed.destroyed`, or at the timeout.
void close(const framework::PageWindow& window, Observed& observed) {
  (void)framework::destroy_window(window);
  wait_until([&] { return observed.destroyed; });
}

// Closes, in the order they were opened, each window that this test opened.
void WindowTest::TearDown() {
  for (auto& [window, seen] : opened) close(window, *seen);
  opened.clear();
}

framework::PageWindow WindowTest::open(framework::PageWindowSpec spec) {
  // The record is allocated before the window opens, so its address stays stable for the wrapped
  // handlers even as the vector grows.
  observed.push_back(std::make_unique<Observed>());
  auto window = open_loaded(std::move(spec), *observed.back());
  EXPECT_TRUE(window) << (window ? "" : window.error().text);
  opened.emplace_back(*window, observed.back().get());
  return *window;
}

GtkWindow* native(const framework::PageWindow& window) {
  return GTK_WINDOW(framework::native_window_handle(window));
}

std::vector<GtkMenuItem*> menu_items(GtkMenuShell* shell) {
  std::vector<GtkMenuItem*> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = children; child; child = child->next) {
    if (GTK_IS_MENU_ITEM(child->data) && !GTK_IS_SEPARATOR_MENU_ITEM(child->data))
      items.push_back(GTK_MENU_ITEM(child->data));
  }
  g_list_free(children);
  return items;
}

std::vector<std::string> labels_of(GtkMenuShell* shell) {
  std::vector<std::string> labels;
  for (auto* item : menu_items(shell)) labels.emplace_back(gtk_menu_item_get_label(item));
  return labels;
}

GtkMenuItem* item_labelled(GtkMenuShell* shell, const std::string& text) {
  GtkMenuItem* found = nullptr;
  for (auto* item : menu_items(shell)) {
    // When several items match, the last one wins; null when none does.
    std::string shown = gtk_menu_item_get_label(item);
    if (gtk_menu_item_get_use_underline(item)) {
      // "_" marks the next character, "__" is a plain underscore.
      std::string plain;
      for (std::size_t at = 0; at < shown.size(); ++at) {
        // Example: "_File" gives "File", "a__b" gives "a_b", and a lone underscore at the end is
        // dropped.
        if (shown[at] == '_' && ++at == shown.size()) break;
        plain += shown[at];
      }
      shown = plain;
    }
    if (shown == text) found = item;
  }
  return found;
}

// A depth-first search with an explicit stack, testing `root` itself first; it returns the first
// widget of `type` in that order, or null.
GtkWidget* find_widget(GtkWidget* root, GType type) {
  std::vector<GtkWidget*> pending{root};
  while (!pending.empty()) {
    GtkWidget* widget = pending.back();
    pending.pop_back();
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
    if (GTK_IS_CONTAINER(widget)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList* child = children; child; child = child->next) {
        pending.push_back(GTK_WIDGET(child->data));
      }
      g_list_free(children);
    }
  }
  return nullptr;
}

// `x` and `y` are relative to the view; they are turned into screen coordinates for XTest. A view
// without its own GDK window sits at its allocation offset inside its parent's window. `held` is a
// keysym that is pressed around the click; 0, or a keysym with no keycode, means no key.
void click_in_page(WebKitWebView* view, double x, double y, unsigned button, unsigned long held) {
  GtkWidget* widget = GTK_WIDGET(view);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &origin_x, &origin_y);
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    origin_x += allocation.x;
    origin_y += allocation.y;
  }
  ::Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, origin_x + static_cast<int>(x), origin_y + static_cast<int>(y),
                       CurrentTime);
  const KeyCode key = held ? XKeysymToKeycode(display, held) : 0;
  if (key) XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  if (key) XTestFakeKeyEvent(display, key, False, CurrentTime);
  XFlush(display);
}

framework::Result<json> run_js(const framework::PageWindow& window, const std::string& body) {
  WebKitWebView* view = view_of(window);
  if (!view) return framework::fail("the window has no web view");
  // The body runs inside an async function, so it may use `await` and must `return` its value.
  // Example: "return 0;" yields the text {"value":0}, which becomes 0. An undefined value is
  // dropped by stringify and becomes null.
  std::string wrapped = "try { return JSON.stringify({value: await (async () => {" + body +
                        "})()}); } catch (e) { return JSON.stringify({error: String(e)}); }";
  struct Outcome {
    bool done = false;
    std::optional<std::string> text;
    std::string error;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& outcome = *static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value && jsc_value_is_string(value)) {
          gchar* text = jsc_value_to_string(value);
          outcome.text = text;
          g_free(text);
        } else {
          outcome.error = error ? error->message : "the script gave no text";
        }
        if (value) g_object_unref(value);
        g_clear_error(&error);
        outcome.done = true;
      },
      &outcome);
  // On timeout it keeps pumping for up to 60 s more, so the callback never writes to `outcome`
  // after this frame is gone.
  if (!wait_until([&] { return outcome.done; })) {
    // The callback still refers to `outcome`; let it finish before it goes out of scope.
    wait_until([&] { return outcome.done; }, 60s);
    return framework::fail("the script did not finish");
  }
  if (!outcome.text) return framework::fail(outcome.error);
  auto parsed = json::parse(*outcome.text);
  // A script that throws still gives success, with an {"error": text} object as its value; only
  // engine or transport errors become failures.
  if (parsed.contains("error")) return json{{"error", parsed["error"]}};
  return parsed.contains("value") ? parsed["value"] : json(nullptr);
}

// Takes the visible region only and waits up to 60 s. A missing surface, or a PNG that cannot be
// written, gives a failure.
framework::Result<void> snapshot(const framework::PageWindow& window,
                                 const std::filesystem::path& file) {
  WebKitWebView* view = view_of(window);
  if (!view) return framework::fail("the window has no web view");
  struct Outcome {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } outcome;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& outcome = *static_cast<Outcome*>(data);
        outcome.surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        outcome.done = true;
      },
      &outcome);
  wait_until([&] { return outcome.done; }, 60s);
  if (!outcome.surface) return framework::fail("the engine made no snapshot");
  auto status = cairo_surface_write_to_png(outcome.surface, file.c_str());
  cairo_surface_destroy(outcome.surface);
  if (status != CAIRO_STATUS_SUCCESS) return framework::fail("cannot write " + file.string());
  return {};
}

// `rgb` holds width × height entries, row by row from the top, each as 0xRRGGBB.
framework::Result<Pixels> read_pixels(const std::filesystem::path& file) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return framework::fail("cannot read " + file.string());
  }
  cairo_surface_flush(image);
  Pixels pixels;
  pixels.width = cairo_image_surface_get_width(image);
  pixels.height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  pixels.rgb.reserve(static_cast<std::size_t>(pixels.width) *
                     static_cast<std::size_t>(pixels.height));
  for (int y = 0; y < pixels.height; ++y) {
    // ARGB32 in native byte order; the alpha goes.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    // Rows are `stride` bytes apart, which can be more than width × 4, hence the per-row pointer.
    for (int x = 0; x < pixels.width; ++x) pixels.rgb.push_back(row[x] & 0xffffffu);
  }
  cairo_surface_destroy(image);
  return pixels;
}

void prefer_dark(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
               nullptr);
}

framework::Result<Pixels> painted_pixels(const framework::PageWindow& window,
                                         const std::string& name) {
  // Waiting for fonts and two animation frames lets a frame with the current content be painted
  // before the snapshot is taken. Any value other than true is reported as a failure.
  auto painted = run_js(window,
                        "await document.fonts.ready;"
                        "await new Promise((done) => requestAnimationFrame(() => "
                        "requestAnimationFrame(done)));"
                        "return true;");
  if (!painted) return std::unexpected(painted.error());
  if (*painted != true) return framework::fail("the page was not painted: " + painted->dump());
  // Overwrites any earlier snapshot with the same name in Google Test's temporary folder.
  const auto file = std::filesystem::path(::testing::TempDir()) / (name + ".png");
  if (auto taken = snapshot(window, file); !taken) return std::unexpected(taken.error());
  return read_pixels(file);
}

::testing::AssertionResult colour_near(std::uint32_t seen, std::uint32_t expected, int tolerance) {
  // Compares the red, green and blue bytes separately, with an inclusive tolerance. Example:
  // 0x102030 against 0x10201c differs by 20 in blue, so it passes with tolerance 20 and fails with
  // 19.
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((seen >> shift) & 0xff);
    const int b = static_cast<int>((expected >> shift) & 0xff);
    if (a - b > tolerance || b - a > tolerance) {
      char text[64];
      std::snprintf(text, sizeof text, "#%06x is not #%06x", seen, expected);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace e2e
