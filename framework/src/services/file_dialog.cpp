#include "framework/services/file_dialog.hpp"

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

void FileDialogService::ask_save_path(std::string proposed_name,
                                      std::optional<std::filesystem::path> start_folder,
                                      std::optional<PageWindow> owner,
                                      SavePathAnswer answer) const {
  SaveDialogRequest request{std::move(proposed_name), std::move(start_folder), std::nullopt};
  if (owner) request.owner = owner->label();
  (void)post_to_main_thread(app_, [app = app_, request = std::move(request),
                                   answer = std::move(answer)]() mutable {
    auto& core = app.core();
    // An owner that closed meanwhile owns nothing.
    if (request.owner && !core.windows().find(*request.owner)) request.owner.reset();
    core.backend().ask_save_path(
        request, [app, answer = std::move(answer)](std::optional<std::filesystem::path> chosen) {
          // The answer may move files or open the next dialog: never on the main thread.
          runtime(app).spawn_thread([answer, chosen = std::move(chosen)] { answer(chosen); });
        });
  });
}

std::unique_ptr<Plugin> file_dialog_plugin() {
  return std::make_unique<FileDialogPlugin>();
}

}  // namespace framework
