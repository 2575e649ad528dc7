#pragma once

namespace bench {

// The page every round-trip and read variant loads: nothing on it competes with the calls for
// the page's event loop.
inline constexpr const char* BLANK_PAGE = "<!doctype html><title>bench</title>";

}  // namespace bench
