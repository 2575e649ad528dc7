// Prints the mean round trip of `play_sound` and of `native_info` (both answered on the main
// thread), and of `notification_max_actions` (a command task), taken in alternating blocks so
// that the machine's load touches them alike, and for each clip the CPU time its decoding takes
// as a share of the time it plays. The sounds are pointed at a sound server that does not exist,
// so that thousands of calls do not play thousands of overlapping sounds: what is measured is
// what the command costs its caller.

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <support/audio.hpp>

#include "bridge/sounds.hpp"
#include "shell_page.hpp"

namespace {

constexpr int BLOCKS = 10;
constexpr int CALLS_PER_BLOCK = 200;
constexpr int DECODES = 200;

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Decodes the clip DECODES times; false when it does not decode.
bool report_decoding(const char* name, pelmor::Sound sound) {
  const auto clip = pelmor::sound_clip(sound).clip;
  double play_seconds = 0;
  const double start = cpu_seconds();
  for (int i = 0; i < DECODES; ++i) {
    auto decoder = support::audio::ClipDecoder::open(clip);
    if (!decoder) return false;
    std::size_t samples = 0;
    for (;;) {
      auto piece = decoder->next();
      if (!piece) return false;
      if (piece->empty()) break;
      samples += piece->size();
    }
    play_seconds = static_cast<double>(samples) / decoder->channels() / decoder->rate();
  }
  const double per_decode = (cpu_seconds() - start) / DECODES;
  std::printf("decode %-10s %8.3f ms CPU for %.3f s of sound: %.3f%% of its play time\n", name,
              per_decode * 1e3, play_seconds, 100 * per_decode / play_seconds);
  return true;
}

const char* PAGE_SCRIPT = R"((async () => {
  const invoke = window.__FRAMEWORK_INTERNALS__.invoke;
  const time = async (call) => {
    const start = performance.now();
    for (let i = 0; i < CALLS; i++) await call();
    return performance.now() - start;
  };
  try {
    const sound = () => invoke('play_sound', {name: 'sent'});
    const info = () => invoke('native_info');
    const task = () => invoke('notification_max_actions');
    if ((await sound()) !== null) throw new Error('play_sound did not answer null');
    await time(sound);
    await time(info);
    await time(task);
    let soundMs = 0, infoMs = 0, taskMs = 0;
    for (let b = 0; b < BLOCKS; b++) {
      soundMs += await time(sound);
      infoMs += await time(info);
      taskMs += await time(task);
    }
    const n = BLOCKS * CALLS;
    document.title =
        'done:' + (soundMs * 1000 / n) + ' ' + (infoMs * 1000 / n) + ' ' + (taskMs * 1000 / n);
  } catch (e) {
    document.title = 'failed:' + e;
  }
})();)";

std::string page_script() {
  std::string script = PAGE_SCRIPT;
  for (auto [key, value] : {std::pair{"CALLS", CALLS_PER_BLOCK}, std::pair{"BLOCKS", BLOCKS}}) {
    for (auto at = script.find(key); at != std::string::npos; at = script.find(key))
      script.replace(at, std::string(key).size(), std::to_string(value));
  }
  return script;
}

}  // namespace

int main() {
  for (auto [name, sound] :
       {std::pair{"sent", pelmor::Sound::Sent}, std::pair{"alert", pelmor::Sound::Alert},
        std::pair{"soft-alert", pelmor::Sound::SoftAlert}}) {
    if (!report_decoding(name, sound)) {
      std::fprintf(stderr, "bench: the %s clip does not decode\n", name);
      return 1;
    }
  }
  setenv("PULSE_SERVER", "unix:/nonexistent/bench-sounds/native", 1);
  return bench::run_shell_page(page_script(), [](const std::string& figures) {
    double sound = 0, info = 0, task = 0;
    if (std::sscanf(figures.c_str(), "%lf %lf %lf", &sound, &info, &task) != 3) return 1;
    std::printf("round trip play_sound               %8.1f us\n", sound);
    std::printf("round trip native_info (inline)     %8.1f us\n", info);
    std::printf("round trip notification_max_actions %8.1f us (a command task)\n", task);
    std::printf("ratio play_sound / native_info %.2f (aim: at most 1.2)\n", sound / info);
    return 0;
  });
}
