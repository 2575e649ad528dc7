/*
 * Gives the bridge tests a shared fixture. run_bridge_tests serves the stub app, grants every
 * bridge command to "main" and runs the tests. SetUp fills `answers` and installs a handler that
 * records each known call and either answers it from `answers` or parks it in pending_ while its
 * name is in `held`; release answers the parked calls of one name. Windows from open_url are kept
 * in opened_ and closed in TearDown, which also rejects calls still parked. The static table_
 * window outlives single cases: fresh_url reloads it and TearDownTestSuite closes it.
 */
#include "bridge_fixture.hpp"

#include <stdexcept>

#include "bridge/bridge_script.hpp"
#include "config/local_pages.hpp"
#include "framework/assets.hpp"
#include "lib/lib.hpp"

namespace e2e {

namespace {

// The commands the bridge script calls on this platform.
constexpr const char* BRIDGE_COMMANDS[] = {"notification_permission",
                                           "notification_max_actions",
                                           "request_notification_permission",
                                           "notify",
                                           "play_sound",
                                           "native_info",
                                           "update_state",
                                           "update_restart"};

}  // namespace

int run_bridge_tests(int argc, char** argv) {
  StubWebApp served;
  // `served` lives on this stack frame, so `web` is valid only while run_tests runs.
  BridgeTest::web = &served;
  // Only the first window a test opens is "main"; others are refused every
  // command.
  for (const char* command : BRIDGE_COMMANDS) grant(command, "main", served.origin() + "/*");
  return run_tests(argc, argv);
}

void BridgeTest::SetUp() {
  // What the shell answers on this platform.
  answers = {
      {"notification_permission", {"granted", {}}},
      {"notification_max_actions", {0, {}}},
      {"request_notification_permission", {"granted", {}}},
      {"notify", {nullptr, {}}},
      {"play_sound", {nullptr, {}}},
      {"native_info",
       {{{"appVersion", "0.3.10"},
         {"bridgeVersion", 1},
         {"capabilities", {"app-update", "app-return"}},
         {"platform", "windows"}},
        {}}},
      {"update_state", {{{"state", "none"}, {"version", nullptr}}, {}}},
      {"update_restart", {nullptr, {}}},
  };
  // A name missing from `answers` makes the handler return false, and the call is neither recorded
  // nor answered.
  setup().commands = [this](framework::CommandCall call) {
    if (!answers.contains(call.name)) return false;
    // Recorded before the hold check, so calls_of also sees calls that are still held.
    calls.push_back({call.name, call.args});
    if (held.contains(call.name)) {
      // A parked call stays unanswered until release answers it or TearDown rejects it.
      pending_.push_back(std::move(call));
    } else {
      answer(call);
    }
    return true;
  };
}

void BridgeTest::TearDown() {
  for (auto& opened : opened_) close(opened.window, *opened.observed);
  opened_.clear();
  // A page that is gone drops its answers; the calls still need one.
  for (auto& call : pending_) framework::reply_error(call, "the test ended");
  pending_.clear();
  // Cleared so that no handler capturing `this` outlives the fixture object.
  setup().commands = nullptr;
}

std::string BridgeTest::installed_bridge(const std::string& origin) {
  return pelmor::substitute_bridge_script(pelmor::BRIDGE_SCRIPT, origin, pelmor::SPLASH_CSS);
}

std::string BridgeTest::init_script(const std::string& origin) {
  return pelmor::main_window_init_script(origin);
}

framework::PageWindow BridgeTest::open_app(const std::string& path, const std::string& html,
                                           std::optional<std::string> script) {
  web->serve_html(path, html);
  return open_url(framework::PageUrl::external(*support::parse_url(web->origin() + path)),
                  script ? *script : init_script(web->origin()));
}

framework::PageWindow BridgeTest::open_url(framework::PageUrl url, const std::string& script,
                                           bool wait_for_load) {
  framework::PageWindowSpec spec;
  // The first window of a case is "main", then "main-1", "main-2" and so on; only "main" was
  // granted commands.
  spec.label = next_label_ == 0 ? "main" : "main-" + std::to_string(next_label_);
  ++next_label_;
  spec.url = std::move(url);
  spec.init_script = script;
  spec.inner_size = framework::LogicalSize{1000, 700};
  auto observed = std::make_unique<Observed>();
  // This placeholder failure is overwritten by whichever branch runs below.
  framework::Result<framework::PageWindow> window = framework::fail("not opened");
  if (wait_for_load) {
    window = open_loaded(std::move(spec), *observed);
  } else {
    // The handlers keep a raw pointer to the heap object, which stays at the same address when its
    // unique_ptr moves into opened_.
    Observed* seen = observed.get();
    spec.page_load_handler = [seen](const framework::PageWindow&, framework::PageLoadPhase phase,
                                    const support::Url& loaded) {
      if (phase == framework::PageLoadPhase::Finished)
        seen->loads_finished.push_back(loaded.href());
    };
    spec.window_event_handler = [seen](const framework::PageWindow&,
                                       framework::WindowEventKind kind) {
      if (kind == framework::WindowEventKind::Destroyed) seen->destroyed = true;
    };
    window = framework::open_web_window(app(), std::move(spec));
  }
  // Thrown, so the test stops here and reports why.
  if (!window) throw std::runtime_error("cannot open the window: " + window.error().text);
  opened_.push_back({*window, std::move(observed)});
  return *window;
}

framework::PageWindow BridgeTest::fresh_url(const framework::PageUrl& url) {
  // A local page becomes its full URL, because location.replace below needs an href.
  const std::string href = url.kind == framework::PageUrl::Kind::Local
                               ? framework::local_page_url(url.target)
                               : url.target;
  // The first call of a suite opens the window and keeps it in the static table_.
  if (!table_) {
    // Labelled "main" like the first window of a case; a case with a table has no other.
    framework::PageWindowSpec spec;
    spec.label = "main";
    spec.url = url;
    spec.init_script = init_script(web->origin());
    spec.inner_size = framework::LogicalSize{1000, 700};
    auto observed = std::make_unique<Observed>();
    auto window = open_loaded(std::move(spec), *observed);
    if (!window) throw std::runtime_error("cannot open the window: " + window.error().text);
    table_ = Opened{*window, std::move(observed)};
    // Set to 1 so that a later open_url in this case gets "main-1" and not a second "main".
    next_label_ = 1;
    return table_->window;
  }
  next_label_ = 1;
  // Counting the finished loads first means the wait sees this reload finish, not an earlier one;
  // for example, 3 before the reload means waiting for a 4th.
  const auto loads = table_->observed->loads_finished.size();
  // dump() quotes and escapes the href, which gives a valid JavaScript string literal.
  auto started = run_js(table_->window, "location.replace(" + json(href).dump() + "); return 0;");
  if (!started) throw std::runtime_error("cannot load " + href + ": " + started.error().text);
  if (!wait_until([&] { return table_->observed->loads_finished.size() > loads; }))
    throw std::runtime_error("the page did not load: " + href);
  return table_->window;
}

framework::PageWindow BridgeTest::fresh_page(const std::string& path, const std::string& html) {
  web->serve_html(path, html);
  return fresh_url(framework::PageUrl::external(*support::parse_url(web->origin() + path)));
}

framework::PageWindow BridgeTest::table_page(const std::string& path, const std::string& html) {
  // Reuses the page as it stands, with no reload; only the label counter is reset.
  if (table_) {
    next_label_ = 1;
    return table_->window;
  }
  return fresh_page(path, html);
}

void BridgeTest::TearDownTestSuite() {
  if (table_) close(table_->window, *table_->observed);
  table_.reset();
}

json BridgeTest::js(const framework::PageWindow& window, const std::string& body) {
  auto value = run_js(window, body);
  if (!value) {
    ADD_FAILURE() << "script failed: " << value.error().text;
    return json{{"error", value.error().text}};
  }
  // A result that is exactly {"error": ...} is taken as a thrown script and fails the test, but it
  // is still returned.
  if (value->is_object() && value->size() == 1 && value->contains("error")) {
    ADD_FAILURE() << "script threw: " << (*value)["error"];
  }
  return *value;
}

void BridgeTest::release(const std::string& name) {
  // Calls of other names are rebuilt into `keep` in their original order.
  std::vector<framework::CommandCall> keep;
  for (auto& call : pending_) {
    if (call.name == name) {
      answer(call);
    } else {
      keep.push_back(std::move(call));
    }
  }
  pending_ = std::move(keep);
  // Removing the hold makes later calls of `name` be answered at once.
  held.erase(name);
}

std::vector<json> BridgeTest::calls_of(const std::string& name) const {
  std::vector<json> args;
  for (const auto& call : calls) {
    if (call.name == name) args.push_back(call.args);
  }
  return args;
}

std::vector<json> BridgeTest::settled_calls_of(const std::string& name, std::size_t count) {
  // A timeout is ignored, so after 5 s the calls seen so far are returned; the 200 ms pause lets
  // an extra call arrive.
  wait_until([&] { return calls_of(name).size() >= count; }, 5s);
  pause(200ms);
  return calls_of(name);
}

void BridgeTest::answer(framework::CommandCall& call) {
  // at() throws std::out_of_range if a test removed the entry after the call was held.
  const CommandAnswer& answer = answers.at(call.name);
  if (answer.error) {
    framework::reply_error(call, *answer.error);
  } else {
    framework::reply_ok(call, answer.value);
  }
}

}  // namespace e2e
