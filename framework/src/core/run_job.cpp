/*
 * Runs a worker job so that no exception escapes. A throw is reported on standard error, and the
 * job is cleared afterwards.
 */
#include "core/run_job.hpp"

#include <cstdio>
#include <exception>

namespace framework {
namespace {

void report(const char* what) {
  std::fprintf(stderr, "a background job failed: %s\n", what);
  std::fflush(stderr);
}

}  // namespace

void run_job(Job& job) noexcept {
  try {
    job();
  } catch (const std::exception& error) {
    report(error.what());
  } catch (...) {
    report("an exception of unknown type");
  }
  job = nullptr;
}

}  // namespace framework
