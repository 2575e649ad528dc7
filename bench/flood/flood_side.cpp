// One flood of the command channel, a program of its own per run: the shell's handler and access
// table behind a window labelled "main" on a blank local page, whose script floods the channel
// while it keeps asking `native_info`, one call at a time with 100 ms between calls. The argument
// names the flood:
//   burst    300 `download_append` calls of 4 MiB sent at once, until all are answered;
//   endless  one such call every 5 ms, never awaited, for ENDLESS_SECONDS;
//   reads    200 `incoming_read` calls of 1 MiB at once, until all are answered, then 1 s idle;
//   single   sequential 4 MiB calls, for the cost of one.
// Prints one line of "key=value" figures: the page's (native_info's worst and median wait in ms,
// a still unanswered one counting with its age) and this process's (peak resident size in MiB, the
// threads the flood added, the longest time its main loop did not turn in ms), and for `endless`
// its resident size along the way.

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "process_tree.hpp"
#include "shell_page.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BURST_CALLS = 300;
constexpr int ENDLESS_SECONDS = 10;
constexpr int READ_CALLS = 200;
constexpr int READ_FILE_MIB = 8;
constexpr int SINGLE_CALLS = 10;

// "VmRSS", "VmHWM" (KiB) or "Threads" of this process.
std::uint64_t status_field(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

double mib(std::uint64_t kib) {
  return static_cast<double>(kib) / 1024.0;
}

// What this process sees of the flood, from the page's "flood" mark on.
class Watch {
 public:
  Watch() {
    sampler_ = std::thread([this] {
      while (!stop_.load()) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Watch() {
    stop_ = true;
    sampler_.join();
  }

  void mark() {
    std::lock_guard lock(mutex_);
    marked_ = Clock::now();
    threads_at_mark_ = status_field("Threads");
    last_turn_ = Clock::now();
    // A high-priority timer that reports how long the main loop went without turning.
    g_timeout_add_full(
        G_PRIORITY_HIGH, 1,
        [](gpointer self) -> gboolean {
          static_cast<Watch*>(self)->turned();
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
  }

  std::string figures() {
    std::lock_guard lock(mutex_);
    const auto threads_now = status_field("Threads");
    const auto own = status_field("VmRSS");
    std::string out = " rss_peak_mib=" + std::to_string(mib(status_field("VmHWM"))) +
                      " rss_end_mib=" + std::to_string(mib(own)) + " page_mib=" +
                      std::to_string(mib(bench::resident_kib_with_children() - own)) +
                      " threads_added=" +
                      std::to_string(static_cast<long long>(threads_now) -
                                     static_cast<long long>(threads_at_mark_)) +
                      " threads_peak=" + std::to_string(threads_peak_) +
                      " main_stall_ms=" + std::to_string(longest_stall_ms_);
    for (std::size_t s = 2; s < rss_by_second_.size() && s <= ENDLESS_SECONDS; s += 2) {
      out += " rss_" + std::to_string(s) + "s_mib=" + std::to_string(mib(rss_by_second_[s]));
    }
    return out;
  }

 private:
  void sample() {
    const auto rss = status_field("VmRSS");
    const auto threads = status_field("Threads");
    std::lock_guard lock(mutex_);
    threads_peak_ = std::max<std::uint64_t>(threads_peak_, threads);
    if (!marked_) return;
    const auto second = static_cast<std::size_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *marked_).count());
    if (second >= rss_by_second_.size()) rss_by_second_.resize(second + 1, 0);
    rss_by_second_[second] = std::max(rss_by_second_[second], rss);
  }

  void turned() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    longest_stall_ms_ = std::max(
        longest_stall_ms_, std::chrono::duration<double, std::milli>(now - last_turn_).count());
    last_turn_ = now;
  }

  std::mutex mutex_;
  std::optional<Clock::time_point> marked_;
  Clock::time_point last_turn_;
  std::uint64_t threads_at_mark_ = 0;
  std::uint64_t threads_peak_ = 0;
  double longest_stall_ms_ = 0;
  std::vector<std::uint64_t> rss_by_second_;  // the largest sample of each second after the mark
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// What every flood's page shares: `probe(until)` asks native_info until `until()` holds, and
// `report(extra)` puts the page's figures with `extra` in the title.
const char* PRELUDE = R"JS(
  const I = window.__FRAMEWORK_INTERNALS__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const waits = [];
  let since = null;
  const info = async () => {
    const answer = await I.invoke('native_info');
    if (!answer || typeof answer.appVersion !== 'string')
      throw new Error('native_info answered ' + JSON.stringify(answer));
  };
  const probe = async (until) => {
    while (!until()) {
      since = performance.now();
      await info();
      waits.push(performance.now() - since);
      since = null;
      await sleep(100);
    }
  };
  const report = (extra) => {
    const sorted = [...waits].sort((a, b) => a - b);
    const worst = Math.max(0, ...waits, since === null ? 0 : performance.now() - since);
    document.title = 'done:worst_ms=' + worst + ' median_ms=' +
        (sorted.length ? sorted[sorted.length >> 1] : -1) + ' probes=' + waits.length + extra;
  };
  const big = 'A'.repeat(4 * 1024 * 1024);
  const append = () => I.invoke('download_append', {id: 1, base64: big})
      .then(() => 'answered', (e) => e)
      .then((e) => { if (e !== 'no such download') throw new Error('download_append: ' + e); });
  await info();
  // The mark travels before the call that follows it, so the program has seen it when it answers.
  document.title = 'flood';
  await info();
)JS";

std::string burst() {
  return "let all = false; const start = performance.now();"
         " const calls = []; for (let i = 0; i < " +
         std::to_string(BURST_CALLS) +
         "; i++) calls.push(append());"
         " const done = Promise.all(calls).then(() => { all = true; });"
         " await probe(() => all); await done;"
         " const ms = performance.now() - start;"
         " report(' elapsed_ms=' + ms + ' bulk_mbps=' + " +
         std::to_string(BURST_CALLS) + " * 4.194304 / (ms / 1000));";
}

std::string endless() {
  return "let over = false, sent = 0, answered = 0, failed = null;"
         " const timer = setInterval(() => { sent++; append().then(() => { answered++; },"
         " (e) => { failed = e; }); }, 5);"
         " probe(() => over).catch((e) => { failed = e; });"
         " await sleep(" +
         std::to_string(ENDLESS_SECONDS * 1000) +
         "); over = true; clearInterval(timer);"
         " if (failed) throw failed;"
         " report(' sent=' + sent + ' answered=' + answered);";
}

std::string reads(const std::string& entry, const std::string& file) {
  return "let all = false, wrong = 0; const start = performance.now();"
         " const calls = []; for (let i = 0; i < " +
         std::to_string(READ_CALLS) + "; i++) calls.push(I.invoke('incoming_read', {entryId: '" +
         entry + "', id: '" + file + "', offset: (i % " + std::to_string(READ_FILE_MIB) +
         ") * 1048576, length: 1048576}).then((a) => { if (a.base64.length !== 1398104) wrong++; },"
         " () => { wrong++; }));"
         " const done = Promise.all(calls).then(() => { all = true; });"
         " await probe(() => all); await done; const ms = performance.now() - start;"
         " if (wrong) throw new Error(wrong + ' reads failed');"
         " await sleep(1000);"
         " report(' elapsed_ms=' + ms);";
}

std::string single() {
  return "await append(); await append(); const took = [];"
         " for (let i = 0; i < " +
         std::to_string(SINGLE_CALLS) +
         "; i++) { const s = performance.now(); await append(); took.push(performance.now() - s); }"
         " took.sort((a, b) => a - b);"
         " report(' call_ms=' + took[took.length >> 1]);";
}

int measure(const std::string& flood) {
  bench::DataHome home;
  std::string body;
  if (flood == "burst") {
    body = burst();
  } else if (flood == "endless") {
    body = endless();
  } else if (flood == "single") {
    body = single();
  } else if (flood == "reads") {
    const std::string entry = bench::uuid(0xe0000000u, 1), file = bench::uuid(0xf11e0000u, 1);
    bench::write_entry(home.incoming(), entry, bench::now_ms(),
                       {{file, "large.bin", std::string(READ_FILE_MIB << 20, 'x')}});
    body = reads(entry, file);
  } else {
    std::fprintf(stderr, "bench: no flood called %s\n", flood.c_str());
    return 1;
  }
  Watch watch;
  const std::string script = std::string("(async () => { try {") + PRELUDE + body +
                             " } catch (e) { document.title = 'failed:' + e; } })();";
  return bench::run_shell_page(
      script,
      [&watch](const std::string& figures) {
        std::printf("%s%s\n", figures.c_str(), watch.figures().c_str());
        return 0;
      },
      [&watch](const std::string& title) {
        if (title == "flood") watch.mark();
      });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string flood = argc > 1 ? argv[1] : "single";
  try {
    return measure(flood);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench: %s\n", error.what());
    return 1;
  }
}
