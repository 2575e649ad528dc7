// incoming_read end to end: the shell's handler and access table behind a window labelled "main"
// on a local page, which reads a 64 MiB queued file in 1 MiB pieces through the command channel
// and decodes each from Base64. Prints "<MB/s> <decoder>" once the page's checksum matches the
// file's.

#include <cstdint>
#include <string>

#include "fixture.hpp"
#include "payload.hpp"
#include "shell_page.hpp"

namespace {

std::string page_script(const std::string& entry, const std::string& file) {
  return bench::read_loop(
      "(i) => window.__FRAMEWORK_INTERNALS__.invoke('incoming_read', {entryId: '" + entry +
      "', id: '" + file + "', offset: i * " + std::to_string(bench::PIECE_BYTES) +
      ", length: " + std::to_string(bench::PIECE_BYTES) + "}).then((answer) => answer.base64)");
}

int measure() {
  bench::DataHome home;
  const std::string entry = bench::uuid(0xe0000000u, 1), file = bench::uuid(0xf11e0000u, 1);
  std::uint32_t expected_checksum = 0;
  {
    const std::string bytes = bench::payload_bytes();
    expected_checksum = bench::checksum(bytes);
    bench::write_entry(home.incoming(), entry, bench::now_ms(), {{file, "large.bin", bytes}});
  }
  return bench::run_shell_page(page_script(entry, file),
                               [expected_checksum](const std::string& figures) {
                                 return bench::report_read(figures, expected_checksum) ? 0 : 1;
                               });
}

}  // namespace

int main() {
  return bench::run_measure(&measure);
}
