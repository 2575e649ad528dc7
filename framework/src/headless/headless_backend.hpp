#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/backend.hpp"
#include "headless/headless.hpp"

namespace framework::headless {

// The backend of unit tests: windows are records, the loop is the test's thread.
class HeadlessBackend final : public Backend {
 public:
  Result<void> attach(BackendEvents& events, const AppContext& context) override;
  std::vector<std::string> framework_scripts() override { return options_.framework_scripts; }
  // For run_app: the calling thread serves posted jobs until `quit`.
  void run(const std::function<void()>& ready) override;
  void quit() override;
  void wake() override;

  Result<void> create_window(const PageWindowSpec& spec) override;
  void destroy_window(const std::string& label) override;
  Result<void> show(const std::string& label) override;
  Result<void> focus(const std::string& label) override;
  Result<void> unminimize(const std::string& label) override;
  Result<void> set_title(const std::string& label, const std::string& title) override;
  Result<void> set_window_background(const std::string& label, Color color) override;
  Result<void> set_page_background(const std::string& label, Color color) override;
  Result<void> run_script(const std::string& label, const std::string& script) override;
  Result<void> reload(const std::string& label) override;
  Result<Theme> theme(const std::string& label) override;
  Result<double> scale_factor(const std::string& label) override;
  Result<PhysicalPosition> outer_position(const std::string& label) override;
  Result<PhysicalSize> outer_size(const std::string& label) override;
  void* native_handle(const std::string& label) override;
  Result<void> open_external_url(const std::string& url) override;
  void post_notification(std::string_view app_name, const SystemNotification& notification,
                         NotificationDone done) override;
  void spawn_audio_clip(std::string_view app_name, std::span<const unsigned char> clip,
                        float volume) override;
  void ask_save_path(const SaveDialogRequest& request, SaveDialogDone done) override;
  Result<void> set_menu(const AppMenu& menu) override;
  void menu_item_changed(const AppMenuItem& item) override;

  BackendEvents& events() { return *events_; }
  void set_options(HeadlessOptions options) { options_ = std::move(options); }
  bool quit_requested() const;

  // Records, read and set by the driver on the main thread.
  WindowRecord* window(std::string_view label);
  // A window that is open now; null when it is not.
  WindowRecord* open_window(std::string_view label);
  std::vector<const WindowRecord*> windows() const;
  const std::vector<std::string>& destroyed() const { return destroyed_; }
  const std::vector<std::string>& opened_urls() const { return opened_urls_; }
  const std::vector<MenuRecord>& menu() const { return menu_; }
  const MenuRecord* menu_entry(std::string_view id) const;
  std::vector<PostedBanner> posted_banners() const;
  void refuse_banners(std::optional<std::string> text);
  std::vector<StartedSound> started_sounds() const;
  // Save dialogs open now, oldest first, with what answers each.
  std::vector<std::pair<SaveDialogRecord, SaveDialogDone>> save_dialogs;
  // Windows that reloaded, whose loads the driver reports once the current job is over.
  std::vector<std::string> reloading;
  Result<Theme> theme_answer = Theme::Light;
  std::optional<std::string> refuse_next_window;

 private:
  Result<WindowRecord*> open_record(const std::string& label);

  BackendEvents* events_ = nullptr;
  HeadlessOptions options_;
  std::vector<std::unique_ptr<WindowRecord>> windows_;
  std::vector<std::string> destroyed_;
  std::vector<std::string> opened_urls_;
  std::vector<MenuRecord> menu_;

  // Banners and sounds come from worker threads.
  mutable std::mutex desktop_mutex_;  // guards the three below
  std::vector<PostedBanner> banners_;
  std::optional<std::string> banner_refusal_;
  std::vector<StartedSound> sounds_;

  mutable std::mutex mutex_;  // guards the loop's flags: wake may come from any thread
  std::condition_variable woken_;
  bool wake_pending_ = false;
  bool quit_ = false;
};

}  // namespace framework::headless
