#include "framework/audio.hpp"

#include <support/audio.hpp>

#include "core/app_core.hpp"
#include "framework/app.hpp"

namespace framework {

void spawn_audio_clip(const AppRef& app, std::span<const unsigned char> clip, float volume) {
  const AppConfig& config = app_config(app);
  const std::string& app_name = config.product_name ? *config.product_name : config.identifier;
  core_of(app).backend().spawn_audio_clip(app_name, clip, volume);
}

void Backend::spawn_audio_clip(std::string_view app_name, std::span<const unsigned char> clip,
                               float volume) {
  // A sound the player cannot take is dropped; the program goes on.
  (void)support::audio::spawn_clip(clip, volume, std::string(app_name), "sound");
}

}  // namespace framework
