#pragma once

// The page side of every variant: a warm-up, then ROUND_TRIPS sequential calls, timed in the page.

#include <string>

namespace bench {

inline constexpr int ROUND_TRIPS = 10000;
inline constexpr int WARM_UP = 500;

// A script that awaits `call` (an expression giving a promise) in a loop and hands the mean time
// per round trip in microseconds to `report` (a function of one number).
inline std::string page_loop(const std::string& call, const std::string& report) {
  return "(async () => { const call = () => " + call + "; const report = " + report +
         "; for (let i = 0; i < " + std::to_string(WARM_UP) +
         "; i++) await call(); const start = performance.now(); for (let i = 0; i < " +
         std::to_string(ROUND_TRIPS) +
         "; i++) await call(); report((performance.now() - start) * 1000 / " +
         std::to_string(ROUND_TRIPS) + "); })();";
}

}  // namespace bench
