#pragma once

// Where the shell stands with its own updates. One `Updates` object per application shows every
// change in two places: the "check-for-updates" menu item and the web app's "update" event.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include <framework/app_ref.hpp>
#include <framework/error.hpp>
#include <framework/menu.hpp>
#include <framework/services/update.hpp>
#include <support/byte_buffer.hpp>

namespace pelmor {

inline constexpr std::string_view CHECK_FOR_UPDATES_ID = "check-for-updates";
inline constexpr std::string_view UPDATE_EVENT = "update";

// What the update service says of a downloaded update; the state reads only its version.
using UpdateRecord = framework::UpdateRecord;

struct ReadyUpdate {
  UpdateRecord record;
  support::ByteBuffer installer;  // held once, until it is installed or dropped
  bool prompt_shown = false;      // the install prompt is open
};

namespace update_state {
struct Idle {};
struct Checking {};
struct Downloading {
  std::string version;
};
struct Ready {
  std::unique_ptr<ReadyUpdate> update;
};
}  // namespace update_state

using UpdateState = std::variant<update_state::Idle, update_state::Checking,
                                 update_state::Downloading, update_state::Ready>;

enum class CheckStart { Started, AlreadyReady, Busy };

// What the web app sees: {"state":"none"|"downloading"|"ready","version":null|text}.
struct UpdateStatus {
  std::string state = "none";
  std::optional<std::string> version;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};
nlohmann::json update_status_json(const UpdateStatus& status);

// How the menu item shows a state.
struct UpdateMenuView {
  std::string text;
  bool enabled = true;
  friend bool operator==(const UpdateMenuView&, const UpdateMenuView&) = default;
};
UpdateMenuView update_menu_view(const UpdateState& state);

// Application state, registered by `updater_menu_item`.
//
// Lock order: `refresh_lock` first, then `state_lock`. Only `refresh` holds both, and it lets go
// of `state_lock` before it waits for the main thread to change the menu item. Everything else
// takes `state_lock` alone, only to read, swap or take the state, and never waits while holding
// it; so the main thread (which reads the state for `update_state`) never waits on a refresh.
class Updates {
 public:
  Updates(framework::AppRef app, framework::AppMenuItem menu_item);

  // Each transition changes the state under `state_lock`, lets go, then refreshes.
  CheckStart try_begin_check();
  void set_idle();
  void set_downloading(std::string version);
  void set_ready(UpdateRecord record, support::ByteBuffer installer);
  // Only inside Ready; no refresh, as nothing the user sees changes.
  void clear_prompt();
  // Inside Ready with no prompt open: marks the prompt open and answers the version to ask
  // about; none otherwise. No refresh.
  std::optional<std::string> open_prompt();
  // Inside Ready: takes the waiting update out and leaves Idle behind; none otherwise. No
  // refresh: the caller refreshes once it has let go of the state.
  std::unique_ptr<ReadyUpdate> take_ready();

  // Shows the state as it is now in the menu item, then sends the "update" event, always (also
  // when nothing changed). Called off the main thread.
  void refresh();

  static UpdateStatus status_json(const UpdateState& state);
  UpdateStatus status();

  const framework::AppMenuItem& menu_item() const { return menu_item_; }

 private:
  template <class Change>
  void transition(Change&& change);

  const framework::AppRef app_;
  const framework::AppMenuItem menu_item_;
  std::mutex state_lock;
  UpdateState current_state;  // guarded by state_lock
  std::mutex refresh_lock;    // guards no data; serialises refreshes
};

// Holds a check that `try_begin_check` started until the check leaves Idle or Ready behind
// through it. Left any other way (an exception in the check), it leaves Idle: else the menu item
// would stay disabled and every later check would find this one still running.
class BegunCheck {
 public:
  explicit BegunCheck(Updates& updates) : updates_(updates) {}
  ~BegunCheck() {
    if (!settled_) updates_.set_idle();
  }
  BegunCheck(const BegunCheck&) = delete;
  BegunCheck& operator=(const BegunCheck&) = delete;

  void set_idle() {
    updates_.set_idle();
    settled_ = true;
  }
  void set_ready(UpdateRecord record, support::ByteBuffer installer) {
    updates_.set_ready(std::move(record), std::move(installer));
    settled_ = true;
  }

 private:
  Updates& updates_;
  bool settled_ = false;
};

// The body of the `update_state` command: "none" until the menu has created `Updates`.
UpdateStatus current_update_status(const framework::AppRef& app);

// Creates the "check-for-updates" item and registers `Updates` holding it; on an error no
// `Updates` exists. Main thread, while the menu is built.
framework::Result<framework::AppMenuItem> updater_menu_item(const framework::AppRef& app);

}  // namespace pelmor
