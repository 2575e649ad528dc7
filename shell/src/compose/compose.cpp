#include "compose/compose.hpp"

#include <framework/app.hpp>
#include <framework/services/deep_link.hpp>
#include <nlohmann/json.hpp>
#include <support/json.hpp>
#include <support/url.hpp>

#include "config/origin.hpp"
#include "lib/navigation.hpp"
#include "main_window.hpp"

namespace pelmor {
namespace {

constexpr std::string_view MAILTO_PREFIX = "mailto:";
constexpr std::string_view COMPOSE_PATH = "/compose/?mailto=";
constexpr std::string_view DOMAIN_SETTINGS_PATH = "/settings/domains/";
constexpr std::string_view DOMAIN_LINK_PATH = "/domains/";
constexpr std::size_t MAX_DOMAIN_LEN = 253;
constexpr std::size_t MAX_LABEL_LEN = 63;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Every label is 1 to 63 bytes of ASCII letters, digits and hyphens.
bool valid_domain_labels(const std::vector<std::string_view>& labels) {
  for (auto label : labels) {
    if (label.empty() || label.size() > MAX_LABEL_LEN) return false;
    for (char c : label) {
      if (!is_label_byte(c)) return false;
    }
  }
  return true;
}

std::vector<std::string_view> split_labels(std::string_view domain) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    labels.push_back(domain.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

// The domain of a "pelmor://settings/domains/<domain>" link, exactly as the parser wrote it.
std::optional<std::string_view> settings_domain(const support::Url& url) {
  if (url.scheme() != "pelmor" || url.hostname() != "settings") return std::nullopt;
  if (!url.username().empty() || !url.password().empty() || url.port()) return std::nullopt;
  if (url.query() || url.fragment()) return std::nullopt;
  const std::string_view path = url.pathname();
  if (!path.starts_with(DOMAIN_LINK_PATH)) return std::nullopt;
  const std::string_view domain = path.substr(DOMAIN_LINK_PATH.size());
  if (domain.size() > MAX_DOMAIN_LEN) return std::nullopt;
  const auto labels = split_labels(domain);
  if (labels.size() < 2 || !valid_domain_labels(labels)) return std::nullopt;
  return domain;
}

// Stores `path` as the one waiting route, brings the window forward and delivers at once when
// the web app is ready.
void route(const framework::AppRef& app, std::string path) {
  auto& compose = framework::app_state<Compose>(app);
  {
    std::lock_guard lock(compose.mutex);
    compose.pending_route = std::move(path);
  }
  bring_main_window_forward(app);
  if (compose.app_ready.load()) deliver_pending_route(app);
}

}  // namespace

bool is_routable_mailto(std::string_view text) {
  if (text.size() < MAILTO_PREFIX.size() || text.size() > MAX_MAILTO_LEN) return false;
  for (std::size_t i = 0; i < MAILTO_PREFIX.size(); ++i) {
    if (ascii_lower(text[i]) != MAILTO_PREFIX[i]) return false;
  }
  return true;
}

std::string route_script(std::string_view path, std::string_view origin) {
  const std::string quoted_origin = support::json_quote(origin);
  // The engine takes at most 100 history entries in 10 s from a document, the web app's own
  // included, and refuses the rest with a SecurityError. So each document keeps one queue of
  // paths, under a registered symbol that no enumeration of its globals shows, and tries its
  // head again every 100 ms until the engine takes it; later paths wait behind it. A path still
  // refused 11 s after its first refusal, past any window of the budget, is not waiting for it:
  // it is dropped, as is one that fails in any other way, so that it holds back no other. The
  // page may wrap pushState or dispatchEvent and throw anything at all, so only a DOMException is
  // the engine's refusal.
  return "(()=>{const p=" + support::json_quote(path) + ";if(location.origin===" + quoted_origin +
         "){const k=Symbol.for('pelmor.routes');if(!window[k]){const q=[];let t=null;"
         "const go=()=>{while(q.length){let taken=true;"
         "try{history.pushState(null,'',q[0])}catch(e){const n=performance.now();if(t===null)t=n;"
         "if(e instanceof DOMException&&e.name==='SecurityError'&&n-t<11e3)"
         "return void setTimeout(go,100);taken=false}"
         "q.shift();t=null;if(taken)try{dispatchEvent(new PopStateEvent('popstate'))}catch{}}};"
         "Object.defineProperty(window,k,{value:r=>{if(q.push(r)===1)go()}})}window[k](p)}"
         "else location.assign(" +
         quoted_origin + "+p)})()";
}

void open_mailto(const framework::AppRef& app, std::string_view link) {
  if (!is_routable_mailto(link)) return;
  route(app, std::string(COMPOSE_PATH) + support::percent_encode_all(link));
}

void handle_deep_link(const framework::AppRef& app, std::string_view link) {
  if (auto url = support::parse_url(link)) {
    if (auto domain = settings_domain(*url)) {
      navigate_to(app, std::string(DOMAIN_SETTINGS_PATH) + std::string(*domain));
      return;
    }
  }
  open_mailto(app, link);
}

void navigate_to(const framework::AppRef& app, std::string_view path) {
  if (!path.starts_with('/') || path.starts_with("//")) return;
  route(app, std::string(path));
}

void deliver_pending_route(const framework::AppRef& app) {
  auto& compose = framework::app_state<Compose>(app);
  std::optional<std::string> path;
  {
    std::lock_guard lock(compose.mutex);
    path.swap(compose.pending_route);
  }
  if (!path) return;
  auto window = framework::find_window(app, MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)framework::run_page_script(*window, route_script(*path, app_origin()));
}

void bring_main_window_forward(const framework::AppRef& app) {
  auto window = framework::find_window(app, MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)framework::unminimize_window(*window);
  (void)framework::show_window(*window);
  (void)framework::focus_window(*window);
}

void on_deep_link_event(const framework::AppRef& app, const std::string& payload) {
  const auto value = nlohmann::json::parse(payload, nullptr, false);
  if (!value.is_array()) return;
  std::vector<support::Url> urls;
  for (const auto& element : value) {
    if (!element.is_string()) return;
    auto url = support::parse_url(element.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  for (const auto& url : urls) handle_deep_link(app, url.href());
}

void on_second_instance(const framework::AppRef& app, std::vector<std::string> args,
                        std::string /*working_folder*/) {
  if (auto deep_links = framework::find_app_state<framework::DeepLinkService>(app))
    deep_links->forward_launch_args(args);
  bring_main_window_forward(app);
}

void on_main_page_load(const framework::PageWindow& window, framework::PageLoadPhase phase,
                       const support::Url& url) {
  auto& compose = framework::app_state<Compose>(window.app());
  if (phase == framework::PageLoadPhase::Started) {
    compose.app_ready.store(false);
    return;
  }
  if (!is_app_origin(url)) return;
  compose.app_ready.store(true);
  deliver_pending_route(window.app());
}

void on_main_page_lost(const framework::PageWindow& window) {
  framework::app_state<Compose>(window.app()).app_ready.store(false);
}

}  // namespace pelmor
