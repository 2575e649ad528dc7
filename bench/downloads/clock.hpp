#pragma once

#include <time.h>

#include <cstdint>

namespace downloads_bench {

inline std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The script that starts the download: a click on the page's link.
inline constexpr const char* CLICK = "document.getElementById('file').click()";

}  // namespace downloads_bench
