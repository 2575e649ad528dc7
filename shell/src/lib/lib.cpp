/*
 * Assembles and starts the application, then builds the main window and decides where its
 * navigations go. run registers plugins, state and handlers through assemble_app, adds the package
 * identity from the context, and hands control to the framework. on_setup then, in order, grants
 * the dev capability when a dev origin is set, opens the main window, installs the menu, starts
 * background update checks and handles deep links.
 */
#include "lib/lib.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <framework/services/deep_link.hpp>
#include <framework/services/file_dialog.hpp>
#include <framework/services/notification.hpp>
#include <framework/services/single_instance.hpp>
#include <framework/services/update.hpp>
#include <framework/services/url_opener.hpp>

#include <default_capability.hpp>
#include <framework/access.hpp>

#include "bridge/bridge_script.hpp"
#include "bridge/commands.hpp"
#include "compose/compose.hpp"
#include "config/context.hpp"
#include "config/context_thread.hpp"
#include "config/local_pages.hpp"
#include "config/origin.hpp"
#include "downloads/downloads.hpp"
#include "fatal.hpp"
#include "lib/app_menu.hpp"
#include "lib/lost_page.hpp"
#include "lib/navigation.hpp"
#include "unicode_text.hpp"
#include "updater/update_checks.hpp"

namespace pelmor {
namespace {

constexpr framework::LogicalSize MAIN_WINDOW_SIZE{1280, 840};
constexpr framework::LogicalSize MAIN_WINDOW_MIN_SIZE{800, 600};

}  // namespace

framework::AppBuilder assemble_app(std::optional<std::vector<std::string>> launch_args) {
  framework::AppBuilder builder;
  builder.add_plugin(framework::notification_plugin());
  // Both branches add the same plugins in the same order; they differ only in whether
  // single-instance, update and deep-link read the given argument list or the process's own.
  if (launch_args) {
    builder.add_plugin(framework::single_instance_plugin(&on_second_instance, *launch_args));
    builder.add_plugin(framework::file_dialog_plugin());
    builder.add_plugin(framework::update_plugin(*launch_args));
    builder.add_plugin(framework::deep_link_plugin(*launch_args));
  } else {
    builder.add_plugin(framework::single_instance_plugin(&on_second_instance));
    builder.add_plugin(framework::file_dialog_plugin());
    builder.add_plugin(framework::update_plugin());
    builder.add_plugin(framework::deep_link_plugin());
  }
  builder.add_plugin(framework::url_opener_plugin());
  builder.register_app_state(std::make_shared<Compose>());
  builder.register_app_state(std::make_shared<Downloads>());
  builder.set_command_handler(&handle_invoke);
  builder.set_window_event_handler(&on_window_close_request);
  builder.set_menu_event_handler(&on_menu_selected);
  builder.set_setup_hook(&on_setup);
  return builder;
}

int run() {
  return run(compiled_settings());
}

int run(const ShellSettings& settings) {
  framework::AppBuilder builder = assemble_app(std::nullopt);
  ShellContext context = build_context_on_thread(local_page_store(), settings);
  builder.register_app_state(std::make_shared<PackageIdentity>(std::move(context.package)));
  auto app = framework::build_app(std::move(builder), std::move(context.app));
  // A failed build ends the process through fatal, so run only ever returns what run_app answers.
  if (!app) fatal("error while building Pelmor: " + app.error().text);
  return framework::run_app(std::move(*app));
}

framework::Result<void> on_setup(const framework::AppRef& setup_app) {
  const framework::AppRef app = framework::clone_app_ref(setup_app);
  if (dev_origin_override()) {
    if (auto granted = add_dev_capability(app); !granted) return granted;
  }
  // Each step ends setup with its error, so a window that fails to open means no menu and no
  // update checks.
  if (auto created = create_main_window(app); !created) return created;
  // Creates `Updates` as well, which everything of the updater after this relies on.
  if (auto installed = install_app_menu(app); !installed) return installed;
  start_background_checks(app);

  // Both layers of the answer must hold before the list is read; links present at launch are
  // handled here, and later ones through the event listener.
  auto links = framework::app_state<framework::DeepLinkService>(app).startup_links();
  if (links && *links) {
    for (const auto& link : **links) handle_deep_link(app, link.href());
  }
  framework::listen_app_event(
      app, std::string(framework::DEEP_LINK_EVENT),
      [app](const std::string& payload) { on_deep_link_event(app, payload); });
  return {};
}

framework::Result<void> add_dev_capability(const framework::AppRef& app) {
  auto parsed = framework::parse_capability(DEFAULT_CAPABILITY);
  // A default capability that does not parse ends the process; only its permissions are reused,
  // under "dev-app", for the app origin's pages in the main window alone.
  if (!parsed) fatal("default capability");
  framework::Capability capability;
  capability.identifier = "dev-app";
  capability.remote_urls = {std::string(app_origin()) + "/*"};
  capability.windows = {std::string(MAIN_WINDOW_LABEL)};
  capability.permissions = std::move(parsed->permissions);
  return framework::grant_runtime_capability(app, capability);
}

void on_window_close_request(const framework::PageWindow& window, framework::WindowEventKind kind) {
  // Closing any other window, such as About, leaves the application running.
  if (kind == framework::WindowEventKind::CloseRequested && window.label() == MAIN_WINDOW_LABEL)
    framework::exit_app(window.app(), EXIT_MAIN_WINDOW_CLOSED);
}

std::string main_window_init_script(std::string_view origin) {
  // The splash script comes first, so the loading screen is set up before the bridge script, which
  // gets the origin and the splash CSS, runs.
  return std::string(SPLASH_SCRIPT) + "\n" +
         substitute_bridge_script(BRIDGE_SCRIPT, origin, SPLASH_CSS);
}

framework::Result<void> create_main_window(const framework::AppRef& app) {
  framework::PageWindowSpec spec;
  spec.label = std::string(MAIN_WINDOW_LABEL);
  // A dev override loads the web app from that URL, and one that does not parse ends the process;
  // otherwise the bundled index.html loads.
  if (auto dev = dev_origin_override()) {
    auto url = support::parse_url(*dev);
    if (!url) fatal("dev app URL");
    spec.url = framework::PageUrl::external(*url);
  } else {
    spec.url = framework::PageUrl::local("index.html");
  }
  spec.init_script = main_window_init_script(app_origin());
  spec.title = std::string(MAIN_WINDOW_TITLE);
  spec.inner_size = MAIN_WINDOW_SIZE;
  spec.min_inner_size = MAIN_WINDOW_MIN_SIZE;
  // Hidden at first, the window is shown only after its canvas is painted below.
  spec.visible = false;
  spec.intercept_file_drops = false;
  spec.title_change_handler = &on_main_title_changed;
  // Only the web app's pages (and the local pages, which are not on the web) are the window's
  // document; frames of other origins inside them load, and the policy judges the top document.
  if (const auto& origin = parsed_app_origin()) spec.top_document_origins = {*origin};
  spec.navigation_filter = [app](const support::Url& url) { return on_main_navigation(app, url); };
  spec.new_window_handler = [app](const support::Url& url) { return on_main_new_window(app, url); };
  spec.page_load_handler = &on_main_page_load;
  // Each loss first runs on_main_page_lost, then the shared reload policy, whose back-off history
  // is captured once here and kept across losses.
  spec.page_process_handler = [reload = reload_lost_page()](const framework::PageWindow& window,
                                                            framework::PageProcessLoss loss) {
    on_main_page_lost(window);
    reload(window, loss);
  };
  spec.download_handler = main_window_download_handler();

  auto window = framework::open_web_window(app, std::move(spec));
  if (!window) return std::unexpected(window.error());
  // The background shows until the first page paints, so it takes the loading screen's colour.
  paint_canvas(*window);
  (void)framework::show_window(*window);
  return {};
}

bool on_main_navigation(const framework::AppRef& app, const support::Url& url) {
  // Unlike the About window, no link goes to the browser here: routable mailto links open compose,
  // and any other link, web ones included, is refused.
  if (is_app_origin(url) || is_local_page(url)) return true;
  const auto scheme = url.scheme();
  if (scheme == "blob" || scheme == "data" || scheme == "about") return true;
  if (is_routable_mailto(url.href())) open_mailto(app, url.href());
  return false;
}

framework::NewWindowAnswer on_main_new_window(const framework::AppRef& app,
                                              const support::Url& url) {
  // The answer is always Deny: mailto goes to compose, web links to the browser, and anything else
  // is dropped.
  if (is_routable_mailto(url.href())) {
    open_mailto(app, url.href());
  } else if (url.scheme() == "http" || url.scheme() == "https") {
    open_in_browser(app, url.href());
  }
  return framework::NewWindowAnswer::Deny;
}

std::string main_window_title(std::string_view document_title) {
  // For example, "" or " \t" gives "Pelmor", while " Inbox " is kept with its spaces.
  if (only_white_space(document_title)) return std::string(MAIN_WINDOW_TITLE);
  return std::string(document_title);
}

void on_main_title_changed(const framework::PageWindow& window, const std::string& title) {
  (void)framework::set_window_title(window, main_window_title(title));
}

}  // namespace pelmor
