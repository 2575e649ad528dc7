#pragma once

namespace bench {

// A run that has not reported by then is stuck; the drivers count it as failed.
inline constexpr unsigned GIVE_UP_SECONDS = 600;

// Once GIVE_UP_SECONDS have passed on the main loop, says "bench: no figure after <s> s" on
// standard error and calls `then`, which ends the run.
void give_up_later(void (*then)());

}  // namespace bench
