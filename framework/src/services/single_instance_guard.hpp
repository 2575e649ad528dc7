#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "framework/services/single_instance.hpp"

namespace framework::detail {

// How long a later launch waits for the running instance to take its launch, or to end.
inline constexpr std::chrono::milliseconds HAND_OVER_LIMIT = std::chrono::seconds(20);

// single_instance_plugin with the given arguments, whose later launch waits `hand_over_limit`.
std::unique_ptr<Plugin> single_instance_plugin(SecondLaunchCallback second_launch_callback,
                                               std::vector<std::string> args,
                                               std::chrono::milliseconds hand_over_limit);

}  // namespace framework::detail
