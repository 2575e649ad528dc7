#include "support/audio.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <stalled_socket_server.hpp>

namespace {

using support::audio::ClipDecoder;

// `count` MPEG-1 Layer III frames of 128 kbit/s at 44.1 kHz, stereo, without CRC, whose side
// information is all zero: each decodes to 1,152 samples of silence per channel.
std::vector<unsigned char> silent_frames(int count) {
  std::vector<unsigned char> clip;
  for (int i = 0; i < count; ++i) {
    const unsigned char header[] = {0xff, 0xfb, 0x90, 0x00};
    clip.insert(clip.end(), std::begin(header), std::end(header));
    clip.resize(clip.size() + 417 - 4, 0);
  }
  return clip;
}

struct VolumeCase {
  const char* name;
  friend void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }
  float volume;
  std::vector<std::int16_t> in, out;
};

class Volume : public testing::TestWithParam<VolumeCase> {};

TEST_P(Volume, ScalesAndClamps) {
  auto samples = GetParam().in;
  support::audio::apply_volume(samples, GetParam().volume);
  EXPECT_EQ(samples, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Volume,
    testing::Values(
        VolumeCase{"Unchanged", 1.0f, {0, 1, -1, 32767, -32768}, {0, 1, -1, 32767, -32768}},
        VolumeCase{"Half", 0.5f, {1000, -1000, 3, 32767, -32768}, {500, -500, 2, 16384, -16384}},
        VolumeCase{"Softer", 0.7f, {10000, -10000}, {7000, -7000}},
        VolumeCase{"LouderClamps", 2.0f, {20000, -20000, 100}, {32767, -32768, 200}},
        VolumeCase{"Mute", 0.0f, {123, -123}, {0, 0}}));

TEST(ClipDecoder, DecodesEveryFrameFromMemory) {
  const auto clip = silent_frames(12);
  auto decoder = ClipDecoder::open(clip);
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ(decoder->rate(), 44100);
  EXPECT_EQ(decoder->channels(), 2);
  std::size_t samples = 0;
  for (;;) {
    auto piece = decoder->next();
    ASSERT_TRUE(piece) << piece.error();
    if (piece->empty()) break;
    for (auto sample : *piece) ASSERT_EQ(sample, 0);
    samples += piece->size();
  }
  EXPECT_EQ(samples, 12u * 1152u * 2u);
}

TEST(ClipDecoder, RefusesBytesThatHoldNoAudio) {
  const std::string text(4096, 'x');
  const std::vector<std::vector<unsigned char>> clips = {
      {}, {text.begin(), text.end()}, {0xff, 0xfb, 0x90}};
  for (const auto& clip : clips) {
    auto decoder = ClipDecoder::open(clip);
    ASSERT_FALSE(decoder) << clip.size() << " bytes";
    EXPECT_EQ(decoder.error(), "the clip holds no MPEG audio frame");
  }
}

using StalledServer = test_stand_ins::StalledSocketServer;

// The outcomes of a player's sounds, as they end.
class Outcomes {
 public:
  support::audio::ClipDone recorder() {
    return [this](std::expected<void, std::string> outcome) {
      std::lock_guard lock(mutex_);
      ended_.push_back(outcome ? std::string("played") : outcome.error());
      changed_.notify_all();
    };
  }
  // The outcomes once `count` sounds have ended, or those so far after `limit`.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return ended_.size() >= count; });
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ended_;
};

constexpr auto LIMIT = std::chrono::seconds(20);

// `command` run by the shell; its standard output.
std::string output_of(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A PulseAudio server of the test's own with one null output, in a folder of its own.
class SoundServer {
 public:
  SoundServer() {
    char pattern[] = "/tmp/audio-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    pid_ = fork();
    if (pid_ == 0) {
      setenv("PULSE_RUNTIME_PATH", folder_.c_str(), 1);
      setenv("PULSE_STATE_PATH", folder_.c_str(), 1);
      setenv("HOME", folder_.c_str(), 1);
      const std::string socket =
          "module-native-protocol-unix auth-anonymous=1 socket=" + folder_ + "/native";
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disallow-exit", "-L", "module-null-sink sink_name=out", "-L",
             socket.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~SoundServer() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  std::string address() const { return "unix:" + folder_ + "/native"; }
  bool ready() {
    return pid_ > 0 &&
           wait_until([&] { return pactl("info").find("Default Sink: out") != std::string::npos; },
                      LIMIT);
  }
  // The playback streams it holds now, one line each.
  std::string streams() { return pactl("list short sink-inputs"); }
  void pause() { kill(pid_, SIGSTOP); }

 private:
  std::string pactl(const std::string& arguments) {
    return output_of("PULSE_SERVER=" + address() + " pactl " + arguments + " 2>/dev/null");
  }

  std::string folder_;
  pid_t pid_ = -1;
};

// A clip plays to its end on a real server; a server that stops answering while a clip plays
// ends that sound within the time limit.
TEST(ClipPlayer, PlaysToTheEndUnlessTheServerStallsWhilePlaying) {
  SoundServer server;
  ASSERT_TRUE(server.ready()) << "the sound server did not start";
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  Outcomes outcomes;
  support::audio::ClipPlayer player({.server_answer = std::chrono::milliseconds(500)});
  const auto short_clip = silent_frames(8);
  ASSERT_TRUE(player.play(short_clip, 1.0f, "test", "test", outcomes.recorder()));
  EXPECT_EQ(outcomes.wait_for(1, LIMIT), std::vector<std::string>{"played"});
  EXPECT_TRUE(wait_until([&] { return server.streams().empty(); }, LIMIT))
      << "the output stayed open";

  const auto clip = silent_frames(40 * 60);  // a minute
  ASSERT_TRUE(player.play(clip, 1.0f, "test", "test", outcomes.recorder()));
  ASSERT_TRUE(wait_until([&] { return !server.streams().empty(); }, LIMIT));
  server.pause();
  EXPECT_EQ(outcomes.wait_for(2, LIMIT),
            (std::vector<std::string>{"played",
                                      "no sound output: the sound server did not answer in time"}));
}

// Without a sound server, or with bytes that do not decode, a sound ends with the reason and no
// output stays behind.
TEST(ClipPlayer, EndsWithoutASoundServerOrADecodableClip) {
  setenv("PULSE_SERVER", "unix:/nonexistent/pelmor-test/native", 1);
  Outcomes outcomes;
  {
    support::audio::ClipPlayer player;
    const auto clip = silent_frames(4);
    const std::vector<unsigned char> junk(100, 0x42);
    ASSERT_TRUE(player.play(clip, 1.0f, "test", "test", outcomes.recorder()));
    ASSERT_TRUE(player.play(junk, 1.0f, "test", "test", outcomes.recorder()));
    const auto ended = outcomes.wait_for(2, LIMIT);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_TRUE(ended[0].starts_with("no sound output: ")) << ended[0];
    EXPECT_EQ(ended[1], "the clip holds no MPEG audio frame");
  }
}

// A server that never answers holds no more than the player's few sounds, each for no longer
// than its time limit; the sounds beyond them are dropped at once, and later ones play again.
TEST(ClipPlayer, AStalledServerHoldsAFewSoundsForALimitedTime) {
  StalledServer server;
  ASSERT_TRUE(server.listening());
  setenv("PULSE_SERVER", ("unix:" + server.path().string()).c_str(), 1);
  const auto clip = silent_frames(4);
  Outcomes outcomes;
  support::audio::ClipPlayer player({.sounds = 3, .server_answer = std::chrono::milliseconds(300)});
  std::vector<bool> taken;
  for (int i = 0; i < 10; ++i)
    taken.push_back(player.play(clip, 1.0f, "test", "test", outcomes.recorder()));
  EXPECT_EQ(taken,
            (std::vector<bool>{true, true, true, false, false, false, false, false, false, false}));
  EXPECT_TRUE(server.wait_for_open(3, LIMIT));

  const auto ended = outcomes.wait_for(3, LIMIT);
  EXPECT_EQ(ended, std::vector<std::string>(
                       3, "no sound output: the sound server did not answer in time"));
  EXPECT_TRUE(server.wait_for_open(0, LIMIT)) << "the outputs stayed open";
  EXPECT_EQ(server.most_open_at_once(), 3u);

  EXPECT_TRUE(player.play(clip, 1.0f, "test", "test", outcomes.recorder()));
  EXPECT_EQ(outcomes.wait_for(4, LIMIT).size(), 4u);
}

// Ending the player ends its sounds at once, however long they might still wait.
TEST(ClipPlayer, EndingThePlayerEndsItsSounds) {
  StalledServer server;
  ASSERT_TRUE(server.listening());
  setenv("PULSE_SERVER", ("unix:" + server.path().string()).c_str(), 1);
  const auto clip = silent_frames(4);
  Outcomes outcomes;
  {
    support::audio::ClipPlayer player({.server_answer = std::chrono::hours(1)});
    ASSERT_TRUE(player.play(clip, 1.0f, "test", "test", outcomes.recorder()));
    ASSERT_TRUE(player.play(clip, 1.0f, "test", "test", outcomes.recorder()));
    ASSERT_TRUE(server.wait_for_open(2, LIMIT));
  }
  EXPECT_EQ(outcomes.wait_for(2, std::chrono::seconds(0)),
            std::vector<std::string>(2, "the player was stopped"));
  EXPECT_TRUE(server.wait_for_open(0, LIMIT));
}

// A sound handed over from the report of the one before, just before the player's thread turns
// to wait on its loop, is taken at once rather than when some later sound wakes the thread.
TEST(ClipPlayer, TakesASoundHandedOverFromTheReportOfTheOneBefore) {
  setenv("PULSE_SERVER", "unix:/nonexistent/pelmor-test/native", 1);
  const std::vector<unsigned char> junk(100, 0x42);
  Outcomes outcomes;
  support::audio::ClipPlayer player;
  auto record = outcomes.recorder();
  ASSERT_TRUE(
      player.play(junk, 1.0f, "test", "test", [&](std::expected<void, std::string> outcome) {
        EXPECT_TRUE(player.play(junk, 1.0f, "test", "test", record));
        record(std::move(outcome));
      }));
  EXPECT_EQ(outcomes.wait_for(2, LIMIT).size(), 2u) << "the second sound was not taken";
}

// A sound handed over just as the one before has ended, with the player ended straight after,
// neither waits for a later sound nor holds up the player's end. Run many times, on a thread of
// its own, so that a lost wake-up fails the test instead of hanging it.
TEST(ClipPlayer, EndsAtOnceWhenEndedJustAfterASound) {
  setenv("PULSE_SERVER", "unix:/nonexistent/pelmor-test/native", 1);
  struct Clip {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  // One that ends before it reaches the server, one that ends when the server cannot be reached.
  const auto clips = std::make_shared<const std::vector<Clip>>(std::vector<Clip>{
      {"undecodable", std::vector<unsigned char>(100, 0x42)}, {"no server", silent_frames(4)}});
  auto finished = std::make_shared<std::promise<std::string>>();
  auto result = finished->get_future();
  std::thread([clips, finished] {
    for (int round = 0; round < 300; ++round)
      for (const Clip& clip : *clips) {
        Outcomes outcomes;
        support::audio::ClipPlayer player;
        if (!player.play(clip.bytes, 1.0f, "test", "test", outcomes.recorder()) ||
            outcomes.wait_for(1, LIMIT).size() != 1)
          return finished->set_value(std::string(clip.name) + ": the first sound did not end");
        player.play(clip.bytes, 1.0f, "test", "test", outcomes.recorder());
      }
    finished->set_value("");
  }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "ending a player hung";
  EXPECT_EQ(result.get(), "");
}

}  // namespace
