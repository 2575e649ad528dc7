/*
 * Reloads a web page after its process is lost, with a back-off. Each loss is reported; a loss
 * within QUIET_SPELL of the previous one waits twice the last wait, held between FIRST_RELOAD_WAIT
 * and LONGEST_RELOAD_WAIT, on a spawned task before reloading.
 */
#include "lib/lost_page.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <framework/app.hpp>

#include "report.hpp"

namespace pelmor {

framework::Millis wait_after_loss(PageLosses& losses, framework::WallClock::time_point now) {
  // Worked: a first loss, or one after a quiet spell, waits 0 and reloads at once. A quick next
  // loss doubles 0 to 0, which the clamp raises to FIRST_RELOAD_WAIT. Later ones double up to
  // LONGEST_RELOAD_WAIT.
  const bool quiet = !losses.last || now - *losses.last >= QUIET_SPELL;
  losses.last = now;
  losses.wait = quiet ? framework::Millis{0}
                      : std::clamp(losses.wait * 2, FIRST_RELOAD_WAIT, LONGEST_RELOAD_WAIT);
  return losses.wait;
}

namespace {

// What the engine said of the loss, as written after the window's label.
std::string_view loss_reason(framework::PageProcessLoss loss) {
  switch (loss) {
    case framework::PageProcessLoss::MemoryLimit:
      return "the web process went over its memory limit";
    case framework::PageProcessLoss::Ended:
      return "the web process was ended";
    case framework::PageProcessLoss::Crashed:
      break;
  }
  return "the web process crashed";
}

}  // namespace

void report_lost_page(const framework::PageWindow& window, framework::PageProcessLoss loss) {
  report_failure("the window \"" + window.label() + "\" lost its page", loss_reason(loss));
}

framework::PageProcessHandler reload_lost_page() {
  // Each call makes a fresh history, which all copies of the returned handler share.
  auto losses = std::make_shared<PageLosses>();
  return [losses](const framework::PageWindow& window, framework::PageProcessLoss loss) {
    report_lost_page(window, loss);
    const auto wait = wait_after_loss(*losses, framework::runtime(window.app()).now());
    if (wait == framework::Millis{0}) {
      (void)framework::reload_page(window);
      return;
    }
    framework::spawn_task(window.app(), [window, wait] {
      framework::sleep_for(window.app(), wait);
      // A window that went meanwhile answers an error, which is all there is to do then.
      (void)framework::reload_page(window);
    });
  };
}

}  // namespace pelmor
