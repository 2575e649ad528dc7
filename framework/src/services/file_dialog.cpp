/*
 * Registers a FileDialogService that asks the backend for a save path on the main thread and
 * passes the chosen path to the caller's answer on a new thread. Each request stores its answer
 * under a fresh id in a shared table. The backend's completion reaches that table through a weak
 * pointer, so it does nothing once the table is gone, and each answer runs at most once.
 */
#include "framework/services/file_dialog.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "core/app_core.hpp"
#include "framework/app.hpp"

namespace framework {
namespace {

class FileDialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "file-dialog"; }
  Result<void> setup(const AppRef& app) override {
    register_app_state(app, std::make_shared<FileDialogService>(app));
    return {};
  }
};

}  // namespace

// Shared between the service and pending completions; ids start at 1 and grow by one per request.
struct FileDialogService::Waiting {
  explicit Waiting(AppRef app) : app(std::move(app)) {}
  AppRef app;
  std::mutex mutex;
  std::uint64_t next = 1;
  std::map<std::uint64_t, SavePathAnswer> answers;

  // The answer of dialog `id`, once; none when it was taken.
  SavePathAnswer take(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto found = answers.find(id);
    // Returning null on a second take keeps a repeated completion from answering twice.
    if (found == answers.end()) return nullptr;
    SavePathAnswer answer = std::move(found->second);
    answers.erase(found);
    return answer;
  }
};

FileDialogService::FileDialogService(AppRef app)
    : app_(app), waiting_(std::make_shared<Waiting>(std::move(app))) {}

void FileDialogService::ask_save_path(std::string proposed_name,
                                      std::optional<std::filesystem::path> start_folder,
                                      std::optional<PageWindow> owner,
                                      SavePathAnswer answer) const {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(waiting_->mutex);
    id = waiting_->next++;
    waiting_->answers.emplace(id, std::move(answer));
  }
  SaveDialogRequest request{std::move(proposed_name), std::move(start_folder), std::nullopt};
  if (owner) request.owner = owner->label();
  // A weak pointer, so a pending dialog does not keep the table alive.
  auto done = [waiting = std::weak_ptr(waiting_), id](std::optional<std::filesystem::path> chosen) {
    auto table = waiting.lock();
    if (!table) return;  // the application has ended
    auto answer = table->take(id);
    if (!answer) return;
    // The answer may move files or open the next dialog: never on the main thread.
    runtime(table->app).spawn_thread([answer = std::move(answer), chosen = std::move(chosen)] {
      answer(chosen);
    });
  };
  (void)post_to_main_thread(
      app_, [app = app_, request = std::move(request), done = std::move(done)]() mutable {
        // Runs on the main thread, where the window list and the backend are read.
        auto& core = app.core();
        // An owner that closed meanwhile owns nothing.
        if (request.owner && !core.windows().find(*request.owner)) request.owner.reset();
        // The backend later calls done once with the outcome; the headless one waits for its
        // driver to do so.
        core.backend().ask_save_path(request, std::move(done));
      });
}

std::unique_ptr<Plugin> file_dialog_plugin() {
  return std::make_unique<FileDialogPlugin>();
}

}  // namespace framework
