#pragma once

#include "framework/tasks.hpp"

namespace framework {

// Runs `job` on a worker and then lets it go. An exception that the job throws ends it as a
// failed job: written to standard error as one line, and stopped there, so that the worker, the
// runtime's count of running work and the process go on. What the job held is released either
// way, so a command whose job threw still gets its one answer.
void run_job(Job& job) noexcept;

}  // namespace framework
