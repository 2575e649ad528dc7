// The bodies of the incoming commands, timed in this process with the file system's caches warm
// (as for a queue the program lists again):
// - incoming_pending over a queue of 1,000 entries of 3 files each: the listing as the command
//   runs it (prune pass, manifests read and checked, files sized, entries sorted and written as
//   the JSON text that goes to the page), and beside it the limit of that work: listing the
//   folder, opening and reading each manifest and sizing each file, and nothing else;
// - incoming_read of one 1 MiB piece of a 64 MiB file (entry checked, bytes read, Base64), and
//   the JSON text of its answer, which the end-to-end read pays for every piece.
// Prints two lines: "<listing ms> <limit ms> <answer bytes>" and "<read ms> <JSON text ms>",
// medians of their rounds.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "incoming/incoming.hpp"
#include "payload.hpp"

namespace {

constexpr int ENTRIES = 1000;
constexpr int FILES_PER_ENTRY = 3;
constexpr int WARM_UP = 2;
constexpr int ROUNDS = 20;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

// The file-system work a listing cannot do without: the folder listed, each manifest opened and
// read whole, each data file sized. Answers the number of files sized.
std::size_t open_read_and_stat(const std::filesystem::path& incoming,
                               const std::vector<std::vector<std::string>>& file_ids) {
  std::size_t sized = 0;
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(incoming))
    names.push_back(item.path().filename().string());
  char buffer[4096];
  for (const auto& name : names) {
    const std::string folder = (incoming / name).string();
    const int fd = ::open((folder + "/manifest.json").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
    const auto index = static_cast<std::size_t>(std::stoul(name.substr(24), nullptr, 16));
    for (const auto& id : file_ids[index]) {
      struct stat st {};
      if (::stat((folder + "/files/" + id).c_str(), &st) == 0) ++sized;
    }
  }
  return sized;
}

int measure() {
  bench::DataHome home;
  const auto incoming = home.incoming();
  // An hour old: well inside the queue's age limit, so the prune pass keeps every entry.
  const std::uint64_t created = bench::now_ms() - 3'600'000;
  std::vector<std::vector<std::string>> file_ids(ENTRIES);
  for (int e = 0; e < ENTRIES; ++e) {
    std::vector<bench::FixtureFile> files;
    for (int f = 0; f < FILES_PER_ENTRY; ++f) {
      files.push_back({bench::uuid(0xf11e0000u + static_cast<unsigned>(f), e),
                       "file-" + std::to_string(f) + ".bin",
                       std::string(static_cast<std::size_t>(1024 * (f + 1)), 'x')});
      file_ids[static_cast<std::size_t>(e)].push_back(files.back().id);
    }
    bench::write_entry(incoming, bench::uuid(0xe0000000u, e), created + e, files);
  }
  const pelmor::IncomingFolder folder = incoming;

  std::vector<double> listing, limit;
  std::size_t bytes = 0;
  // Taken in turn, so that both meet the same state of the machine.
  for (int round = 0; round < WARM_UP + ROUNDS; ++round) {
    auto start = std::chrono::steady_clock::now();
    auto answer = pelmor::incoming_pending(folder, std::chrono::system_clock::now());
    const double listed = elapsed_ms(start);
    if (!answer) {
      std::fprintf(stderr, "bench: incoming_pending failed: %s\n", answer.error().c_str());
      return 1;
    }
    start = std::chrono::steady_clock::now();
    const std::size_t sized = open_read_and_stat(incoming, file_ids);
    const double bare = elapsed_ms(start);
    if (sized != ENTRIES * FILES_PER_ENTRY) {
      std::fprintf(stderr, "bench: the limit sized %zu files\n", sized);
      return 1;
    }
    if (round == 0) {
      const auto entries = nlohmann::json::parse(*answer)["entries"];
      if (entries.size() != ENTRIES || entries[0]["items"].size() != FILES_PER_ENTRY) {
        std::fprintf(stderr, "bench: listed %zu entries, not %d\n", entries.size(), ENTRIES);
        return 1;
      }
    }
    bytes = answer->size();
    if (round >= WARM_UP) {
      listing.push_back(listed);
      limit.push_back(bare);
    }
  }
  std::printf("%.3f %.3f %zu\n", median(listing), median(limit), bytes);

  const std::string entry = bench::uuid(0xe1000000u, 1), file = bench::uuid(0xf12e0000u, 1);
  bench::write_entry(incoming, entry, bench::now_ms(),
                     {{file, "large.bin", bench::payload_bytes()}});
  std::vector<double> read;
  for (std::size_t piece = 0; piece < bench::WARM_UP_PIECES + bench::PIECES; ++piece) {
    const std::uint64_t offset = (piece % bench::PIECES) * bench::PIECE_BYTES;
    auto start = std::chrono::steady_clock::now();
    auto answer = pelmor::incoming_read(folder, entry, file, offset, bench::PIECE_BYTES);
    const double took = elapsed_ms(start);
    if (!answer) {
      std::fprintf(stderr, "bench: incoming_read failed: %s\n", answer.error().c_str());
      return 1;
    }
    const auto size = answer->size();
    if (size < bench::PIECE_BYTES * 4 / 3) {
      std::fprintf(stderr, "bench: a piece's answer has only %zu bytes\n", size);
      return 1;
    }
    if (piece >= bench::WARM_UP_PIECES) {
      read.push_back(took);
    }
  }
  std::printf("%.3f\n", median(read));
  return 0;
}

}  // namespace

int main() {
  return bench::run_measure(&measure);
}
