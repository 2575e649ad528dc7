#pragma once

// A window whose page's process ends under it (a crash, the system's out-of-memory killer) shows
// its last picture and takes no input. Each of the shell's windows brings its page back by
// itself and writes one line on standard error for each loss. A page that keeps losing its
// process comes back ever later, so that one that brings it down as it loads cannot keep the
// machine busy.

#include <chrono>
#include <optional>
#include <string_view>

#include <framework/tasks.hpp>
#include <framework/window.hpp>

namespace pelmor {

// The waits before a page that lost its process again comes back: the first, and the longest.
inline constexpr framework::Millis FIRST_RELOAD_WAIT{1000};
inline constexpr framework::Millis LONGEST_RELOAD_WAIT{60000};
// A loss this long after the one before counts as a first loss again.
inline constexpr framework::Millis QUIET_SPELL{120000};

// A window's losses so far.
struct PageLosses {
  std::optional<framework::WallClock::time_point> last;
  framework::Millis wait{0};
};

// How long after a loss at `now` the page loads again: at once after a quiet spell, else twice
// as long as the last time, from FIRST_RELOAD_WAIT to LONGEST_RELOAD_WAIT.
framework::Millis wait_after_loss(PageLosses& losses, framework::WallClock::time_point now);

// Writes the loss as one line: the window "LABEL" lost its page, and why.
void report_lost_page(const framework::PageWindow& window, framework::PageProcessLoss loss);

// The handler of a window that only needs its page back: writes each loss, then reloads after
// the wait that `wait_after_loss` gives.
framework::PageProcessHandler reload_lost_page();

}  // namespace pelmor
