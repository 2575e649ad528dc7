// Building, starting and ending an application; its state and events.

#include <gmock/gmock.h>

#include <thread>

#include "test_app.hpp"

namespace framework::test {

// Declared outside the anonymous namespace, so its name in the fatal message is exactly
// framework::test::NeverRegistered.
struct NeverRegistered {};

namespace {

using ::testing::ElementsAre;

// Logs its setup and registers its name as std::string state before it fails when asked to, so a
// failing service still leaves that state registered.
struct Recorder : Plugin {
  Recorder(std::string name, std::vector<std::string>& log, bool fails = false)
      : name_(std::move(name)), log_(log), fails_(fails) {}
  std::string_view name() const override { return name_; }
  Result<void> setup(const AppRef& app) override {
    log_.push_back("setup " + name_);
    register_app_state(app, std::make_shared<std::string>(name_));
    if (fails_) return fail("broken");
    return {};
  }
  std::string name_;
  std::vector<std::string>& log_;
  bool fails_;
};

using Lifecycle = TestApp;

// The log shows services set up in the order they were added, then the hook; the hook reads
// "first" because the second std::string registration did not replace it.
TEST_F(Lifecycle, ServicesAreSetUpInOrderBeforeTheSetupHook) {
  std::vector<std::string> log;
  AppBuilder builder;
  builder.add_plugin(std::make_unique<Recorder>("first", log));
  builder.add_plugin(std::make_unique<Recorder>("second", log));
  builder.set_setup_hook([&](const AppRef& app) -> Result<void> {
    log.push_back("hook sees " + app_state<std::string>(app));
    return {};
  });
  ASSERT_TRUE(start(std::move(builder)));
  // The first registration of a type stays.
  EXPECT_THAT(log, ElementsAre("setup first", "setup second", "hook sees first"));
}

// The error names the first service and its reason; the second service is never set up and the
// hook never runs.
TEST_F(Lifecycle, AFailingServiceIsNamedAndTheHookNeverRuns) {
  std::vector<std::string> log;
  AppBuilder builder;
  builder.add_plugin(std::make_unique<Recorder>("first", log, true));
  builder.add_plugin(std::make_unique<Recorder>("second", log));
  builder.set_setup_hook([&](const AppRef&) -> Result<void> {
    log.push_back("hook");
    return {};
  });
  auto started = headless::start_app(std::move(builder), test_context(), runtime);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text, "service first failed to set up: broken");
  EXPECT_THAT(log, ElementsAre("setup first"));
}

// State is looked up by type: registering a second int is refused and leaves 7, and a type never
// registered yields nullptr from find_app_state.
TEST_F(Lifecycle, StateIsFoundByTypeAndTheFoldersAreRegistered) {
  AppBuilder builder;
  builder.register_app_state(std::make_shared<int>(7));
  ASSERT_TRUE(start(std::move(builder)));
  EXPECT_EQ(app_state<int>(app()), 7);
  EXPECT_FALSE(register_app_state(app(), std::make_shared<int>(8)));
  EXPECT_EQ(app_state<int>(app()), 7);
  EXPECT_EQ(find_app_state<double>(app()), nullptr);
  // The folder resolver is registered by start itself; the application data folder's last
  // component is the identifier "org.example.sample".
  auto data = app_state<FolderResolver>(app()).app_data_folder();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->filename(), "org.example.sample");
}

TEST_F(Lifecycle, MissingStateEndsTheProcessNamingTheType) {
  // The threadsafe style runs the statement in a newly started copy of the binary, which suits a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(start());
  EXPECT_EXIT(app_state<NeverRegistered>(app()), ::testing::ExitedWithCode(1),
              "application state of type framework::test::NeverRegistered was asked for but "
              "never registered");
}

// Listeners receive payloads in emit order, on the thread running the loop, whichever thread
// emitted; events with no listener, or for another name, reach no one.
TEST_F(Lifecycle, EventsReachTheirListenersOnTheMainThread) {
  ASSERT_TRUE(start());
  std::vector<std::string> got;
  std::vector<std::thread::id> threads;
  listen_app_event(app(), "deep-link://new-url", [&](const std::string& payload) {
    got.push_back(payload);
    threads.push_back(std::this_thread::get_id());
  });
  listen_app_event(app(), "other",
                   [&](const std::string& payload) { got.push_back("x" + payload); });

  emit_app_event(app(), "deep-link://new-url", R"(["a"])");
  // The thread is joined before the loop runs, so both events are queued when run_until_idle
  // delivers them.
  std::thread([&] { emit_app_event(app(), "deep-link://new-url", R"(["b"])"); }).join();
  emit_app_event(app(), "nobody-listens", "{}");
  driver->run_until_idle();

  EXPECT_THAT(got, ElementsAre(R"(["a"])", R"(["b"])"));
  EXPECT_THAT(threads, ElementsAre(std::this_thread::get_id(), std::this_thread::get_id()));
}

// After the local reset, only the window handler and the listener hold the sentinel; once the exit
// ends the loop and those holders are dropped, the weak pointer expires and posting to the main
// thread is refused.
TEST_F(Lifecycle, ExitFromATaskEndsTheLoopAndDropsWhatHoldsTheApp) {
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  AppBuilder builder;
  builder.register_app_state(sentinel);
  ASSERT_TRUE(start(std::move(builder)));
  // A cycle through the core: a window handler holding the app and the sentinel.
  auto spec = window_spec("main");
  spec.window_event_handler = [app = app(), sentinel](const PageWindow&, WindowEventKind) {};
  open(std::move(spec));
  listen_app_event(app(), "e", [app = app(), sentinel](const std::string&) {});
  sentinel.reset();

  spawn_task(app(), [app = app()] { exit_app(app, 4); });
  driver->run_until_idle();

  EXPECT_EQ(driver->exit_code(), 4);
  EXPECT_TRUE(driver->ended());
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(post_to_main_thread(app(), [] {}));
}

// A restart request ends the loop like an exit whose code is 0, with the restart flag set.
TEST_F(Lifecycle, RestartIsRequestedWithExitCodeZero) {
  ASSERT_TRUE(start());
  restart_app(app());
  driver->run_until_idle();
  EXPECT_TRUE(driver->restart_requested());
  EXPECT_EQ(driver->exit_code(), 0);
}

TEST_F(Lifecycle, ASetupErrorIsAnsweredByStart) {
  AppBuilder builder;
  builder.set_setup_hook([](const AppRef&) -> Result<void> { return fail("no main window"); });
  // start_app returns the hook's error text as it is, with nothing added.
  auto started = headless::start_app(std::move(builder), test_context(), runtime);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text, "no main window");
}

// run_app on the headless backend: the calling thread is the loop.
TEST(RunApp, ReturnsTheExitCodeOnceTheLoopEnded) {
  // The log shows the order: the setup hook, then the ready callback, then the task posted from a
  // worker after a 5 ms sleep, whose exit code 7 run_app returns.
  AppBuilder builder;
  std::vector<std::string> log;
  builder.set_setup_hook([&](const AppRef& app) -> Result<void> {
    log.push_back("setup");
    spawn_task(app, [&log, app] {
      sleep_for(app, Millis(5));
      (void)post_to_main_thread(app, [&log, app] {
        log.push_back("posted");
        exit_app(app, 7);
      });
    });
    return {};
  });
  auto app = build_app(std::move(builder), test_context());
  ASSERT_TRUE(app);
  EXPECT_EQ(run_app(std::move(*app), [&](const AppRef&) { log.push_back("ready"); }), 7);
  EXPECT_THAT(log, ElementsAre("setup", "ready", "posted"));
}

TEST(RunApp, ASetupErrorEndsTheProcessNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Unlike start_app, run_app ends the process with code 1 when the setup hook fails, and names
  // that error in its message.
  auto run = [] {
    AppBuilder builder;
    builder.set_setup_hook([](const AppRef&) -> Result<void> { return fail("no main window"); });
    auto app = build_app(std::move(builder), test_context());
    if (app) run_app(std::move(*app));
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
              "error while running the setup hook: no main window");
}

}  // namespace
}  // namespace framework::test
