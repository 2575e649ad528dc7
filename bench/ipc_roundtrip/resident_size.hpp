#pragma once

#include <cstdint>

namespace bench {

// The resident size in KiB of this process and every process below it (the engine's web and
// network processes).
std::uint64_t resident_kib_with_children();

}  // namespace bench
