// Arbitrary bytes as an update manifest: reading must never crash, and a manifest that reads
// must give a release that can be chosen or refused cleanly, whose version text reads back.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "services/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)framework::rfc3339_error(text);
  auto manifest = framework::read_update_manifest(text);
  if (!manifest) return 0;
  auto chosen = framework::choose_update(*manifest, support::Version{0, 3, 10, {}, {}});
  if (chosen && *chosen) {
    auto again = support::parse_version((*chosen)->version);
    if (!again || !(*again == manifest->version)) {
      std::fprintf(stderr, "version text %s does not read back\n", (*chosen)->version.c_str());
      std::abort();
    }
  }
  return 0;
}
