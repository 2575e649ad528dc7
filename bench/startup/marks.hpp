#pragma once

// The moments a start-up variant passes, written to standard output as "<name> <ns>" lines on
// the monotonic clock, which the driver shares, so it can subtract its own spawn time.

#include <time.h>

#include <cstdint>
#include <cstdio>

namespace startup_bench {

inline std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

inline void mark(const char* name) {
  std::printf("%s %lld\n", name, static_cast<long long>(monotonic_ns()));
  std::fflush(stdout);
}

}  // namespace startup_bench
