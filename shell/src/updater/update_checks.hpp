#pragma once

// Update checks: a background loop that looks 30 seconds after start and then at least an hour
// apart without ever asking anything, and the check the user starts from the menu, which reports
// every outcome in a dialog. Both run `check_for_updates`; a newer signed release is downloaded at
// once and then waits in `Updates` to be installed.

#include <chrono>
#include <functional>
#include <optional>

#include <framework/app_ref.hpp>
#include <framework/tasks.hpp>

namespace pelmor {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds FIRST_CHECK_DELAY = 30s;
inline constexpr std::chrono::seconds WAKE_INTERVAL = 300s;
inline constexpr std::chrono::seconds RECHECK_INTERVAL = 3600s;
inline constexpr std::chrono::seconds UPDATE_CHECK_TIMEOUT = 30s;
inline constexpr std::chrono::seconds UPDATE_DOWNLOAD_TIMEOUT = 1800s;

// The one reading of the wall clock that the background loop takes; it may jump either way.
using WallClockReading = std::function<framework::WallClock::time_point()>;

// Start a task and return at once; nobody waits for or cancels it.
void start_manual_check(const framework::AppRef& app);
void start_background_checks(const framework::AppRef& app);

void manual_check_task(framework::AppRef app);
// Never returns while the application runs.
void background_check_loop(const framework::AppRef& app, const WallClockReading& now);
// Whether a background check is due at `reading`, the last one having started at `last_check`.
bool check_is_due(std::optional<framework::WallClock::time_point> last_check,
                  framework::WallClock::time_point reading);

// One check and, when it finds a newer release, its download. Off the main thread.
void check_for_updates(const framework::AppRef& app, bool interactive);

}  // namespace pelmor
