/*
 * Keeps the shell's update state as a four-way variant (idle, checking, downloading, ready) and
 * mirrors each transition into the "check-for-updates" menu item and a JSON "update" event for the
 * page. Transitions change the state under state_lock through transition, which then calls refresh
 * once the lock is released. refresh serialises itself with refresh_lock, snapshots a menu view
 * and a status under state_lock, lets go of it, and only then sets the item's label and enabled
 * flag and emits the event. The prompt calls and take_ready change the state without refreshing.
 * updater_menu_item builds the item before registering the Updates object that holds it, and
 * current_update_status reads that object back.
 */
#include "updater/updater.hpp"

#include <utility>

#include <framework/app.hpp>

#include "bridge/bridge.hpp"

namespace pelmor {

namespace {

// Shared by the Idle view and by the label the item is created with in updater_menu_item, so a
// freshly built item already shows what refresh would show for Idle.
constexpr std::string_view CHECK_FOR_UPDATES_TEXT = "Check for Updates\u2026";

// Pulls in each lambda's call operator, so std::visit calls the one whose parameter matches the
// active alternative; leaving an alternative without a lambda fails to compile.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

}  // namespace

nlohmann::json update_status_json(const UpdateStatus& status) {
  nlohmann::json json = nlohmann::json::object();
  json["state"] = status.state;
  // An absent version becomes JSON null, so the default status serialises as
  // {"state":"none","version":null}.
  json["version"] = status.version ? nlohmann::json(*status.version) : nlohmann::json(nullptr);
  return json;
}

// Idle and Ready leave the item enabled, while Checking and Downloading disable it so that no
// second check can be chosen while one runs; for example, Ready holding version "1.2.0" gives
// "Restart to Update to 1.2.0…", enabled.
UpdateMenuView update_menu_view(const UpdateState& state) {
  using namespace update_state;
  return std::visit(
      Overloaded{
          [](const Idle&) {
            return UpdateMenuView{std::string(CHECK_FOR_UPDATES_TEXT), true};
          },
          [](const Checking&) {
            return UpdateMenuView{"Checking for Updates\u2026", false};
          },
          [](const Downloading& downloading) {
            return UpdateMenuView{"Downloading Pelmor " + downloading.version + "\u2026", false};
          },
          [](const Ready& ready) {
            // The pointer is dereferenced without a check; take_ready moves it out and switches to
            // Idle under the same lock, so that path never leaves a Ready with an empty pointer
            // for a visitor to read.
            return UpdateMenuView{"Restart to Update to " + ready.update->record.version + "\u2026",
                                  true};
          },
      },
      state);
}

// Idle and Checking both map to the default "none" with no version, so the page cannot tell a
// running check from an idle one; only downloading and ready carry a version.
UpdateStatus Updates::status_json(const UpdateState& state) {
  using namespace update_state;
  return std::visit(Overloaded{
                        [](const Idle&) { return UpdateStatus{}; },
                        [](const Checking&) { return UpdateStatus{}; },
                        [](const Downloading& downloading) {
                          return UpdateStatus{"downloading", downloading.version};
                        },
                        [](const Ready& ready) {
                          return UpdateStatus{"ready", ready.update->record.version};
                        },
                    },
                    state);
}

// Starts in Idle, which matches the label and enabled flag the item was created with.
Updates::Updates(framework::AppRef app, framework::AppMenuItem menu_item)
    : app_(std::move(app)), menu_item_(std::move(menu_item)), current_state(update_state::Idle{}) {}

// The change runs with state_lock held, and refresh runs only after the lock is released. refresh
// takes refresh_lock before state_lock, so calling it inside this block would take the two locks
// in the reverse order.
template <class Change>
void Updates::transition(Change&& change) {
  {
    std::lock_guard state(state_lock);
    change(current_state);
  }
  refresh();
}

// Busy is the default answer. Only Idle moves to Checking, Ready answers AlreadyReady and leaves
// the state as it is, and Checking and Downloading stay Busy. Every outcome refreshes, including
// the ones that change nothing.
CheckStart Updates::try_begin_check() {
  CheckStart start = CheckStart::Busy;
  transition([&](UpdateState& state) {
    if (std::holds_alternative<update_state::Idle>(state)) {
      state = update_state::Checking{};
      start = CheckStart::Started;
    } else if (std::holds_alternative<update_state::Ready>(state)) {
      start = CheckStart::AlreadyReady;
    }
  });
  return start;
}

void Updates::set_idle() {
  transition([](UpdateState& state) { state = update_state::Idle{}; });
}

void Updates::set_downloading(std::string version) {
  transition([&](UpdateState& state) { state = update_state::Downloading{std::move(version)}; });
}

void Updates::set_ready(UpdateRecord record, support::ByteBuffer installer) {
  // The installer bytes are moved into a heap ReadyUpdate before the lock is taken, so the
  // allocation never happens while state_lock is held. prompt_shown starts false.
  auto ready = std::make_unique<ReadyUpdate>(
      ReadyUpdate{std::move(record), std::move(installer), /*prompt_shown=*/false});
  transition([&](UpdateState& state) { state = update_state::Ready{std::move(ready)}; });
}

void Updates::clear_prompt() {
  std::lock_guard state(state_lock);
  if (auto* ready = std::get_if<update_state::Ready>(&current_state))
    ready->update->prompt_shown = false;
}

// The check and the setting happen under one lock, so of two concurrent callers only one gets the
// version. Later calls answer none until clear_prompt resets the flag.
std::optional<std::string> Updates::open_prompt() {
  std::lock_guard state(state_lock);
  auto* ready = std::get_if<update_state::Ready>(&current_state);
  if (!ready || ready->update->prompt_shown) return std::nullopt;
  ready->update->prompt_shown = true;
  return ready->update->record.version;
}

// Moves the update out and resets the state to Idle in one locked step, so a second call answers
// nullptr.
std::unique_ptr<ReadyUpdate> Updates::take_ready() {
  std::lock_guard state(state_lock);
  auto* ready = std::get_if<update_state::Ready>(&current_state);
  if (!ready) return nullptr;
  auto update = std::move(ready->update);
  current_state = update_state::Idle{};
  return update;
}

// refresh_lock keeps two refreshes from interleaving, so each label-and-flag update and its event
// go out together. The results of the two menu calls are discarded.
void Updates::refresh() {
  std::lock_guard refreshing(refresh_lock);
  UpdateMenuView view;
  UpdateStatus status;
  {
    std::lock_guard state(state_lock);
    view = update_menu_view(current_state);
    status = status_json(current_state);
  }
  // The menu item is changed on the main thread, which this waits for: state_lock is free by now.
  (void)framework::set_menu_item_text(menu_item_, std::move(view.text));
  (void)framework::set_menu_item_enabled(menu_item_, view.enabled);
  emit_to_page(app_, UPDATE_EVENT, update_status_json(status));
}

UpdateStatus Updates::status() {
  std::lock_guard state(state_lock);
  return status_json(current_state);
}

// Answers the default "none" status until updater_menu_item has registered an Updates object.
UpdateStatus current_update_status(const framework::AppRef& app) {
  auto updates = framework::find_app_state<Updates>(app);
  if (!updates) return UpdateStatus{};
  return updates->status();
}

framework::Result<framework::AppMenuItem> updater_menu_item(const framework::AppRef& app) {
  auto item = framework::new_menu_item(app, std::string(CHECK_FOR_UPDATES_ID),
                                       std::string(CHECK_FOR_UPDATES_TEXT), true, std::nullopt);
  // Returns the error before anything is registered, so a failed item leaves no Updates behind.
  if (!item) return item;
  // Its label and enabled flag already show Idle, so nothing is refreshed here.
  (void)framework::register_app_state(app, std::make_shared<Updates>(app, *item));
  return item;
}

}  // namespace pelmor
