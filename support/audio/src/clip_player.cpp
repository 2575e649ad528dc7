#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>

#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/audio.hpp"
#include "support/shared_library.hpp"

namespace support::audio {

namespace {

// The functions of PulseAudio's client library that playing calls, loaded with the first sound.
struct Pulse {
  static constexpr const char* LIBRARY = PULSE_LIBRARY;
  decltype(&::pa_mainloop_new) mainloop_new;
  decltype(&::pa_mainloop_free) mainloop_free;
  decltype(&::pa_mainloop_get_api) mainloop_api;
  decltype(&::pa_mainloop_prepare) mainloop_prepare;
  decltype(&::pa_mainloop_poll) mainloop_poll;
  decltype(&::pa_mainloop_dispatch) mainloop_dispatch;
  decltype(&::pa_mainloop_wakeup) mainloop_wakeup;
  decltype(&::pa_context_new) context_new;
  decltype(&::pa_context_unref) context_unref;
  decltype(&::pa_context_connect) context_connect;
  decltype(&::pa_context_disconnect) context_disconnect;
  decltype(&::pa_context_set_state_callback) context_set_state_callback;
  decltype(&::pa_context_get_state) context_state;
  decltype(&::pa_context_errno) context_errno;
  decltype(&::pa_context_rttime_new) timer_new;
  decltype(&::pa_context_rttime_restart) timer_restart;
  decltype(&::pa_rtclock_now) now;
  decltype(&::pa_stream_new) stream_new;
  decltype(&::pa_stream_unref) stream_unref;
  decltype(&::pa_stream_connect_playback) stream_connect;
  decltype(&::pa_stream_disconnect) stream_disconnect;
  decltype(&::pa_stream_set_state_callback) stream_set_state_callback;
  decltype(&::pa_stream_set_write_callback) stream_set_write_callback;
  decltype(&::pa_stream_get_state) stream_state;
  decltype(&::pa_stream_write) stream_write;
  decltype(&::pa_stream_drain) stream_drain;
  decltype(&::pa_stream_update_timing_info) stream_update_timing;
  decltype(&::pa_operation_unref) operation_unref;
  decltype(&::pa_strerror) strerror;

  void bind(SharedLibrary& library) {
    library.bind("pa_mainloop_new", mainloop_new);
    library.bind("pa_mainloop_free", mainloop_free);
    library.bind("pa_mainloop_get_api", mainloop_api);
    library.bind("pa_mainloop_prepare", mainloop_prepare);
    library.bind("pa_mainloop_poll", mainloop_poll);
    library.bind("pa_mainloop_dispatch", mainloop_dispatch);
    library.bind("pa_mainloop_wakeup", mainloop_wakeup);
    library.bind("pa_context_new", context_new);
    library.bind("pa_context_unref", context_unref);
    library.bind("pa_context_connect", context_connect);
    library.bind("pa_context_disconnect", context_disconnect);
    library.bind("pa_context_set_state_callback", context_set_state_callback);
    library.bind("pa_context_get_state", context_state);
    library.bind("pa_context_errno", context_errno);
    library.bind("pa_context_rttime_new", timer_new);
    library.bind("pa_context_rttime_restart", timer_restart);
    library.bind("pa_rtclock_now", now);
    library.bind("pa_stream_new", stream_new);
    library.bind("pa_stream_unref", stream_unref);
    library.bind("pa_stream_connect_playback", stream_connect);
    library.bind("pa_stream_disconnect", stream_disconnect);
    library.bind("pa_stream_set_state_callback", stream_set_state_callback);
    library.bind("pa_stream_set_write_callback", stream_set_write_callback);
    library.bind("pa_stream_get_state", stream_state);
    library.bind("pa_stream_write", stream_write);
    library.bind("pa_stream_drain", stream_drain);
    library.bind("pa_stream_update_timing_info", stream_update_timing);
    library.bind("pa_operation_unref", operation_unref);
    library.bind("pa_strerror", strerror);
  }
};

struct MainloopFree {
  const Pulse* api;
  void operator()(pa_mainloop* loop) const { api->mainloop_free(loop); }
};
using Mainloop = std::unique_ptr<pa_mainloop, MainloopFree>;

// Closing forgets the callbacks first: they point at a sound that is going.
struct ContextClose {
  const Pulse* api;
  void operator()(pa_context* context) const {
    api->context_set_state_callback(context, nullptr, nullptr);
    api->context_disconnect(context);
    api->context_unref(context);
  }
};
using Context = std::unique_ptr<pa_context, ContextClose>;

struct StreamClose {
  const Pulse* api;
  void operator()(pa_stream* stream) const {
    api->stream_set_state_callback(stream, nullptr, nullptr);
    api->stream_set_write_callback(stream, nullptr, nullptr);
    api->stream_disconnect(stream);
    api->stream_unref(stream);
  }
};
using Stream = std::unique_ptr<pa_stream, StreamClose>;

struct TimerFree {
  pa_mainloop_api* loop;
  void operator()(pa_time_event* timer) const { loop->time_free(timer); }
};
using Timer = std::unique_ptr<pa_time_event, TimerFree>;

struct Request {
  std::span<const unsigned char> clip;
  float volume;
  std::string app_name, stream_name;
  ClipDone done;
};

std::string no_output(const std::string& why) {
  return "no sound output: " + why;
}

// One sound from its request to its end, driven by the sound server's callbacks on the player's
// thread. It only records its outcome; the player closes it outside those callbacks.
class Sound {
 public:
  Sound(const Pulse& api, pa_mainloop_api* loop, std::chrono::milliseconds limit, Request request)
      : api_(api), loop_(loop), limit_(limit), request_(std::move(request)) {}
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  // Decodes the clip's start and connects to the server.
  void start() {
    auto decoder = ClipDecoder::open(request_.clip);
    if (!decoder) return end(std::unexpected(std::move(decoder.error())));
    decoder_.emplace(std::move(*decoder));
    context_ = Context(api_.context_new(loop_, request_.app_name.c_str()), ContextClose{&api_});
    if (!context_) return end(std::unexpected(no_output("no connection to the sound server")));
    api_.context_set_state_callback(context_.get(), &Sound::on_context_state, this);
    timer_ = Timer(api_.timer_new(context_.get(), deadline(), &Sound::on_timeout, this),
                   TimerFree{loop_});
    if (api_.context_connect(context_.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
      end_with_server_error();
  }

  bool ended() const { return outcome_.has_value(); }

  // Closes the output of an ended sound, then tells the requester how it ended.
  void close_and_report() {
    timer_.reset();
    stream_.reset();
    context_.reset();
    if (request_.done) request_.done(std::move(*outcome_));
  }

  void stop() {
    if (!ended()) end(std::unexpected(std::string("the player was stopped")));
  }

 private:
  pa_usec_t deadline() const {
    return api_.now() + static_cast<pa_usec_t>(
                            std::chrono::duration_cast<std::chrono::microseconds>(limit_).count());
  }
  // The server answered: it has the whole limit again for its next answer.
  void answered() { api_.timer_restart(context_.get(), timer_.get(), deadline()); }

  void end(std::expected<void, std::string> outcome) {
    if (!ended()) outcome_ = std::move(outcome);
  }
  void end_with_server_error() {
    end(std::unexpected(no_output(api_.strerror(api_.context_errno(context_.get())))));
  }

  // A playing stream may rightly be quiet for long (the server asks for more only as its buffer
  // empties, and a drain ends only once everything has played), so the server is asked for the
  // stream's timing then; only a question it leaves unanswered ends the sound.
  static void on_timeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto& sound = *static_cast<Sound*>(self);
    if (sound.ended()) return;
    if (sound.playing() && !sound.asking_) return sound.ask_for_timing();
    sound.end(std::unexpected(no_output("the sound server did not answer in time")));
  }

  bool playing() const { return stream_ && api_.stream_state(stream_.get()) == PA_STREAM_READY; }

  void ask_for_timing() {
    asking_ = true;
    answered();
    pa_operation* asked = api_.stream_update_timing(stream_.get(), &Sound::on_timing, this);
    if (asked == nullptr) return end_with_server_error();
    api_.operation_unref(asked);
  }

  static void on_timing(pa_stream*, int, void* self) {
    auto& sound = *static_cast<Sound*>(self);
    if (sound.ended()) return;
    sound.asking_ = false;
    sound.answered();
  }

  static void on_context_state(pa_context* context, void* self) {
    auto& sound = *static_cast<Sound*>(self);
    if (sound.ended()) return;
    switch (sound.api_.context_state(context)) {
      case PA_CONTEXT_READY:
        sound.answered();
        sound.open_stream();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        sound.end_with_server_error();
        break;
      default:
        sound.answered();
        break;
    }
  }

  void open_stream() {
    pa_sample_spec format{};
    format.format = PA_SAMPLE_S16NE;
    format.rate = static_cast<std::uint32_t>(decoder_->rate());
    format.channels = static_cast<std::uint8_t>(decoder_->channels());
    stream_ =
        Stream(api_.stream_new(context_.get(), request_.stream_name.c_str(), &format, nullptr),
               StreamClose{&api_});
    if (!stream_) return end_with_server_error();
    api_.stream_set_state_callback(stream_.get(), &Sound::on_stream_state, this);
    api_.stream_set_write_callback(stream_.get(), &Sound::on_writable, this);
    if (api_.stream_connect(stream_.get(), nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) <
        0)
      end_with_server_error();
  }

  static void on_stream_state(pa_stream* stream, void* self) {
    auto& sound = *static_cast<Sound*>(self);
    if (sound.ended()) return;
    const pa_stream_state_t state = sound.api_.stream_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
      sound.end_with_server_error();
    else
      sound.answered();
  }

  // The server wants `bytes` more: decoded piece by piece, at the sound's volume.
  static void on_writable(pa_stream*, std::size_t bytes, void* self) {
    auto& sound = *static_cast<Sound*>(self);
    if (sound.ended() || sound.draining_) return;
    sound.answered();
    sound.write(bytes);
  }

  void write(std::size_t bytes) {
    const std::size_t frame = sizeof(std::int16_t) * static_cast<std::size_t>(decoder_->channels());
    while (bytes >= frame) {
      if (written_ == piece_.size()) {
        auto samples = decoder_->next();
        if (!samples) return end(std::unexpected(std::move(samples.error())));
        if (samples->empty()) return drain();
        piece_.assign(samples->begin(), samples->end());
        apply_volume(piece_, request_.volume);
        written_ = 0;
      }
      const std::size_t left = (piece_.size() - written_) * sizeof(std::int16_t);
      const std::size_t now = std::min(left, bytes / frame * frame);
      if (api_.stream_write(stream_.get(), piece_.data() + written_, now, nullptr, 0,
                            PA_SEEK_RELATIVE) < 0)
        return end_with_server_error();
      written_ += now / sizeof(std::int16_t);
      bytes -= now;
    }
  }

  // Everything is written: the sound ends once the server has played it.
  void drain() {
    draining_ = true;
    pa_operation* drained = api_.stream_drain(stream_.get(), &Sound::on_drained, this);
    if (drained == nullptr) return end_with_server_error();
    api_.operation_unref(drained);
  }

  static void on_drained(pa_stream*, int success, void* self) {
    auto& sound = *static_cast<Sound*>(self);
    if (success)
      sound.end({});
    else
      sound.end_with_server_error();
  }

  const Pulse& api_;
  pa_mainloop_api* loop_;
  std::chrono::milliseconds limit_;
  Request request_;
  std::optional<ClipDecoder> decoder_;
  std::vector<std::int16_t> piece_;
  std::size_t written_ = 0;  // samples of `piece_` already written
  bool draining_ = false;
  bool asking_ = false;  // for the stream's timing, unanswered
  std::optional<std::expected<void, std::string>> outcome_;
  // Closed in this order: the timer, the stream, the connection.
  Context context_{nullptr, ContextClose{&api_}};
  Stream stream_{nullptr, StreamClose{&api_}};
  Timer timer_{nullptr, TimerFree{loop_}};
};

}  // namespace

struct ClipPlayer::State {
  explicit State(PlayerLimits limits) : limits(limits) {}

  void run() {
    // The library and the loop are made here, so that no caller waits for them.
    auto loaded = library_functions<Pulse>();
    if (!loaded) return refuse_all(no_output(loaded.error()));
    const Pulse& api = **loaded;
    Mainloop loop(api.mainloop_new(), MainloopFree{&api});
    if (!loop) return refuse_all(no_output("no event loop for the sound server"));
    {
      std::lock_guard lock(mutex);
      awake = Awake{&api, loop.get()};
    }
    std::list<Sound> sounds;
    for (;;) {
      std::vector<Request> requests;
      bool stopping = false;
      {
        std::lock_guard lock(mutex);
        requests.swap(waiting);
        stopping = stop;
      }
      for (Request& request : requests) {
        sounds.emplace_back(api, api.mainloop_api(loop.get()), limits.server_answer,
                            std::move(request));
        sounds.back().start();
      }
      if (stopping)
        for (Sound& sound : sounds) sound.stop();
      close_ended(sounds);
      if (stopping) break;
      wait_and_dispatch(api, loop.get());
      close_ended(sounds);
    }
    std::lock_guard lock(mutex);
    awake.reset();
  }

  // One turn of the loop, waiting for as long as nothing happens. Preparing the wait empties the
  // loop's wake-up pipe, so a hand-over that woke the loop since `waiting` was last taken is
  // looked for after that; its wake-up would be lost otherwise, and with no sound under way
  // nothing else would end the wait.
  void wait_and_dispatch(const Pulse& api, pa_mainloop* loop) {
    if (api.mainloop_prepare(loop, -1) < 0) return;
    {
      std::lock_guard lock(mutex);
      if (!waiting.empty() || stop) api.mainloop_wakeup(loop);
    }
    if (api.mainloop_poll(loop) < 0) return;
    api.mainloop_dispatch(loop);
  }

  // Outside the server's callbacks, so that none of them runs on a sound that is gone.
  void close_ended(std::list<Sound>& sounds) {
    for (auto sound = sounds.begin(); sound != sounds.end();) {
      if (!sound->ended()) {
        ++sound;
        continue;
      }
      {
        std::lock_guard lock(mutex);
        --under_way;
      }
      sound->close_and_report();
      sound = sounds.erase(sound);
    }
  }

  // Without the sound library the player can play nothing: it takes no more sounds and ends
  // those handed over.
  void refuse_all(const std::string& why) {
    std::vector<Request> requests;
    {
      std::lock_guard lock(mutex);
      unusable = true;
      requests.swap(waiting);
      under_way = 0;
    }
    for (Request& request : requests)
      if (request.done) request.done(std::unexpected(why));
  }

  // Interrupts the thread's wait, so that it takes what is waiting. Under `mutex`.
  void wake() {
    if (awake) awake->api->mainloop_wakeup(awake->loop);
  }

  const PlayerLimits limits;
  std::mutex mutex;
  // Guarded by `mutex`: sounds handed over and not yet closed, those not yet taken by the
  // thread, whether the player is ending or cannot play, and the thread's loop while it waits
  // on it. Before the loop exists the thread has still to look at `waiting`, so no wake-up is
  // needed.
  std::size_t under_way = 0;
  std::vector<Request> waiting;
  bool stop = false, unusable = false;
  struct Awake {
    const Pulse* api;
    pa_mainloop* loop;
  };
  std::optional<Awake> awake;
  std::thread thread;
};

ClipPlayer::ClipPlayer(PlayerLimits limits) : state_(std::make_unique<State>(limits)) {}

ClipPlayer::~ClipPlayer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    if (!state_->thread.joinable()) return;
    state_->wake();
  }
  state_->thread.join();
}

bool ClipPlayer::play(std::span<const unsigned char> clip, float volume, std::string app_name,
                      std::string stream_name, ClipDone done) {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  if (state.stop || state.unusable || state.under_way >= state.limits.sounds) return false;
  if (!state.thread.joinable()) {
    try {
      state.thread = std::thread([&state] { state.run(); });
    } catch (const std::system_error&) {
      // No thread for now: this sound is dropped, and the next one tries again.
      return false;
    }
  }
  state.waiting.push_back(
      {clip, volume, std::move(app_name), std::move(stream_name), std::move(done)});
  ++state.under_way;
  state.wake();
  return true;
}

bool spawn_clip(std::span<const unsigned char> clip, float volume, std::string app_name,
                std::string stream_name) {
  // Never destroyed: a sound may still be playing while the program ends.
  static ClipPlayer* const shared = new ClipPlayer();
  return shared->play(clip, volume, std::move(app_name), std::move(stream_name));
}

}  // namespace support::audio
