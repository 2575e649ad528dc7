// What a local page request costs: the Brotli decode and, for HTML pages, the policy header,
// per stored file. Also prints how much the store saves by keeping the files compressed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "config/app_origin.hpp"
#include "config/csp.hpp"
#include "config/local_pages.hpp"

namespace {

// Built on the first call and then reused, so building the store stays outside the timed loop.
const framework::AssetStore& store() {
  static const framework::AssetStore instance = pelmor::local_page_store();
  return instance;
}

// The policy string is likewise made once.
const std::string& policy() {
  static const std::string csp = pelmor::make_security_policy(pelmor::APP_ORIGIN).csp;
  return csp;
}

void serve(benchmark::State& state, const std::string& path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = framework::serve_local_page(store(), policy(), path);
    // Keeps the last body size. For example, 1000 iterations of 2048 bytes report 2,048,000 bytes
    // processed.
    bytes = response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["decoded_bytes"] = static_cast<double>(bytes);
}

void print_sizes() {
  std::size_t stored = 0;
  std::size_t decoded = 0;
  std::printf("%-40s %10s %10s\n", "file", "stored", "decoded");
  for (const auto& [path, stream] : store().stored_files) {
    // A file that fails to read counts as 0 decoded bytes.
    const std::size_t size = store().read(path).value_or("").size();
    std::printf("%-40s %10zu %10zu\n", path.c_str(), stream.size(), size);
    stored += stream.size();
    decoded += size;
  }
  std::printf("%-40s %10zu %10zu  (%.1f%% of the decoded size)\n\n", "total", stored, decoded,
              decoded == 0 ? 0.0 : 100.0 * static_cast<double>(stored) / decoded);
}

}  // namespace

int main(int argc, char** argv) {
  // The size table is printed once, before any benchmark runs.
  print_sizes();
  for (const auto& [path, stream] : store().stored_files)
    benchmark::RegisterBenchmark(("serve " + path).c_str(), serve, path);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
