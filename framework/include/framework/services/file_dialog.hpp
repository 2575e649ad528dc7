#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/app_ref.hpp"
#include "framework/plugin.hpp"
#include "framework/window.hpp"

namespace framework {

// The chosen path of a save dialog, or none when the user cancelled it.
using SavePathAnswer = std::function<void(std::optional<std::filesystem::path>)>;

// The platform's own file dialogs. Registered as application state by its service.
class FileDialogService {
 public:
  explicit FileDialogService(AppRef app);

  // Any thread; returns at once. A native save dialog proposing `proposed_name` opens on the main
  // thread in `start_folder` (else where the platform puts it), owned by `owner` while that window
  // is open, and asks before it replaces an existing file. `answer` runs exactly once, with the
  // chosen path or none, on a thread started for this dialog and never on the main thread (unless
  // the application ends before the dialog is answered: then it is dropped unrun).
  void ask_save_path(std::string proposed_name, std::optional<std::filesystem::path> start_folder,
                     std::optional<PageWindow> owner, SavePathAnswer answer) const;

 private:
  struct Waiting;
  AppRef app_;
  // The answers of the dialogs on screen. Only the service holds them, so that a dialog left
  // open when the application ends does not keep the application alive.
  std::shared_ptr<Waiting> waiting_;
};

std::unique_ptr<Plugin> file_dialog_plugin();

}  // namespace framework
