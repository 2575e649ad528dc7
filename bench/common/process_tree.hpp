#pragma once

// Figures of this process together with every process below it: the engine's web and network
// processes, which do most of a window's work.

#include <cstdint>

namespace bench {

// The resident size in KiB.
std::uint64_t resident_kib_with_children();

// The CPU time spent so far, user and system, in milliseconds (the kernel counts it in ticks of
// 1/_SC_CLK_TCK s, 10 ms here, so take differences over many operations).
double cpu_ms_with_children();

}  // namespace bench
