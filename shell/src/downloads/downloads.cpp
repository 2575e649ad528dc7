#include "downloads/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <variant>

#include <support/base64.hpp>
#include <support/os_error.hpp>

#include "downloads/save_file.hpp"
#include "framework/app.hpp"
#include "framework/folders.hpp"
#include "framework/services/file_dialog.hpp"
#include "lib/lib.hpp"
#include "report.hpp"
#include "safe_files.hpp"
#include "unicode_text.hpp"

namespace pelmor {

namespace fs = std::filesystem;

namespace {

bool is_control(char32_t c) {
  return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

// Removes the numbered folder that holds `file`, with everything in it; failures are left alone.
void remove_numbered_folder(const fs::path& file) {
  const fs::path numbered = file.parent_path();
  (void)remove_tree(numbered.parent_path(), numbered.filename().native());
}

bool start_download(ActiveDownloads& active, const framework::AppRef& app,
                    framework::DownloadRequested& request) {
  auto cache = framework::app_state<framework::FolderResolver>(app).app_cache_folder();
  if (!cache) return false;
  auto& state = framework::app_state<Downloads>(app);
  // What a run before this one left (transfers or dialogs it did not live to see) goes at the
  // first download of this run, not at start-up.
  std::call_once(state.folder_cleared,
                 [&] { (void)remove_tree(*cache, std::string(DOWNLOADS_FOLDER_NAME)); });
  const std::uint64_t number = state.next_number.fetch_add(1);
  fs::path file = download_file_name(*cache / DOWNLOADS_FOLDER_NAME, request.destination, number);
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return false;
  {
    std::lock_guard lock(active.mutex);
    active.files[request.id] = file;
  }
  request.destination = file.string();
  return true;
}

void finish_download(ActiveDownloads& active, const framework::AppRef& app,
                     const framework::DownloadFinished& finished) {
  // Held across the queueing and, for an idle queue, the request of the first dialog: the lock
  // order starts here.
  std::lock_guard lock(active.mutex);
  auto found = active.files.find(finished.id);
  if (found == active.files.end()) return;
  fs::path file = std::move(found->second);
  active.files.erase(found);
  if (finished.success) {
    queue_finished_download(app, std::move(file));
  } else {
    remove_numbered_folder(file);
  }
}

}  // namespace

Downloads::Downloads() : files{move_file, copy_file_into_place} {}

framework::DownloadHandler main_window_download_handler() {
  auto active = std::make_shared<ActiveDownloads>();
  return [active](const framework::PageWindow& window, framework::DownloadStage stage) {
    return handle_download(*active, window, std::move(stage));
  };
}

bool handle_download(ActiveDownloads& active, const framework::PageWindow& window,
                     framework::DownloadStage stage) {
  if (auto* requested = std::get_if<framework::DownloadRequested*>(&stage))
    return start_download(active, window.app(), **requested);
  finish_download(active, window.app(), std::get<framework::DownloadFinished>(stage));
  return true;
}

fs::path download_file_name(const fs::path& folder, std::string_view proposed_destination,
                            std::uint64_t number) {
  const std::string proposed = fs::path(proposed_destination).filename().string();
  std::string name;
  std::string_view rest = proposed;
  std::size_t kept = 0;
  while (!rest.empty() && kept < MAX_FILE_NAME_CHARS) {
    const std::string_view before = rest;
    auto code = next_code_point(rest);
    if (!code) {
      name.clear();
      break;
    }
    if (is_control(*code)) continue;
    const std::string_view character = before.substr(0, before.size() - rest.size());
    // The file system's limit is in bytes: 200 characters beyond ASCII can exceed it, and the
    // engine would then fail the transfer before it began, with nothing shown.
    if (name.size() + character.size() > MAX_FILE_NAME_BYTES) {
      rest = before;
      break;
    }
    name.append(character);
    ++kept;
  }
  // The rest of a name that was cut must still be UTF-8 for the name to count.
  while (!name.empty() && !rest.empty()) {
    if (!next_code_point(rest)) name.clear();
  }
  // "." and ".." would name the numbered folder or the folder above it, not a file in it.
  if (name.empty() || name == "." || name == "..") name = FALLBACK_FILE_NAME;
  return folder / std::to_string(number) / name;
}

void queue_finished_download(const framework::AppRef& app, fs::path file) {
  auto& queue = framework::app_state<Downloads>(app).save_queue;
  {
    std::lock_guard lock(queue.mutex);
    queue.finished.push_back(std::move(file));
    // The open dialog's answer reaches this file in its turn.
    if (queue.dialog_open) return;
    queue.dialog_open = true;
  }
  save_next_download(framework::clone_app_ref(app));
}

void save_next_download(const framework::AppRef& app) {
  auto& state = framework::app_state<Downloads>(app);
  fs::path file;
  {
    std::lock_guard lock(state.save_queue.mutex);
    if (state.save_queue.finished.empty()) {
      state.save_queue.dialog_open = false;
      return;
    }
    file = std::move(state.save_queue.finished.front());
    state.save_queue.finished.pop_front();
  }
  auto& dialogs = framework::app_state<framework::FileDialogService>(app);
  std::optional<fs::path> start_folder;
  {
    std::lock_guard lock(state.last_save_folder.mutex);
    start_folder = state.last_save_folder.folder;
    if (!start_folder)
      start_folder = framework::app_state<framework::FolderResolver>(app).downloads_folder();
  }
  std::string name = file.filename().string();
  dialogs.ask_save_path(
      std::move(name), std::move(start_folder), framework::find_window(app, MAIN_WINDOW_LABEL),
      [app = framework::clone_app_ref(app), file = std::move(file)](
          std::optional<fs::path> chosen) { on_save_dialog_answer(app, file, std::move(chosen)); });
}

namespace {

// Whether `path` names something inside `folder` (or `folder` itself), once links are resolved.
// A path whose folder does not exist is in none: no file can be put there.
bool lies_in(const fs::path& folder, const fs::path& path) {
  std::error_code error;
  const fs::path base = fs::canonical(folder, error);
  if (error) return false;
  const fs::path parent = fs::canonical(path.has_parent_path() ? path.parent_path() : ".", error);
  if (error) return false;
  return std::mismatch(base.begin(), base.end(), parent.begin(), parent.end()).first == base.end();
}

// Puts the finished `file` at `chosen`, or answers why it is not there.
std::expected<void, std::string> put_in_place(const SaveFileOperations& files, const fs::path& file,
                                              const fs::path& chosen) {
  // Every numbered folder goes after its answer and the whole temporary folder at a later run's
  // first download, so nothing put in it would last: the file itself, renamed onto itself, would
  // go with its folder at once.
  if (lies_in(file.parent_path().parent_path(), chosen))
    return std::unexpected("the chosen place lies in the temporary download folder");
  // A move fails across volumes; the copy then takes its place, and only its failure counts.
  if (files.move(file, chosen)) return {};
  auto copied = files.copy(file, chosen);
  if (!copied) return std::unexpected(support::os_error_text(copied.error()));
  return {};
}

}  // namespace

void on_save_dialog_answer(const framework::AppRef& app, const fs::path& file,
                           std::optional<fs::path> chosen) {
  auto& state = framework::app_state<Downloads>(app);
  bool kept = false;
  if (chosen) {
    if (auto saved = put_in_place(state.files, file, *chosen); !saved) {
      // The download is not lost with the failure: it waits where it is for another place.
      std::error_code error;
      kept = fs::is_regular_file(file, error);
      std::string reason = saved.error();
      if (kept) reason += "; it stays at " + file.string() + " until it is saved elsewhere";
      report_failure(SAVE_FAILED, reason);
    }
    std::lock_guard lock(state.last_save_folder.mutex);
    state.last_save_folder.folder =
        chosen->has_parent_path() ? std::optional(chosen->parent_path()) : std::nullopt;
  }
  if (kept) {
    std::lock_guard lock(state.save_queue.mutex);
    state.save_queue.finished.push_front(file);
  } else {
    remove_numbered_folder(file);
  }
  save_next_download(app);
}

PendingDownloads& pending_downloads() {
  static PendingDownloads pending;
  return pending;
}

std::optional<PendingDownload> take_pending_download(PendingDownloads& pending,
                                                     std::uint64_t number) {
  std::lock_guard lock(pending.mutex);
  auto found = pending.entries.find(number);
  if (found == pending.entries.end()) return std::nullopt;
  PendingDownload entry = std::move(found->second);
  pending.entries.erase(found);
  return entry;
}

std::expected<void, std::string> append_download_piece(PendingDownloads& pending,
                                                       std::uint64_t number,
                                                       std::string_view base64) {
  if (base64.size() > MAX_PIECE_CHARS) return std::unexpected("piece too large");
  auto bytes = support::base64_decode(base64);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Held through the write, so the pieces of page-driven downloads are appended one at a time.
  std::lock_guard lock(pending.mutex);
  auto found = pending.entries.find(number);
  if (found == pending.entries.end()) return std::unexpected("no such download");
  auto& entry = found->second;
  // The refused piece stays counted: every later piece of a download over the bound is refused.
  entry.written += bytes->size();
  if (entry.written > MAX_DOWNLOAD_BYTES) return std::unexpected("file too large");
  UniqueFd fd(::open(entry.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(support::os_error_text(errno));
  std::size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t written = ::write(fd.get(), bytes->data() + done, bytes->size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(support::os_error_text(errno));
    }
    done += static_cast<std::size_t>(written);
  }
  if (::close(fd.release()) != 0) return std::unexpected(support::os_error_text(errno));
  return {};
}

CommandResult download_begin(std::string_view, std::string_view) {
  return framework::fail(std::string(ENGINE_SAVES_DOWNLOADS));
}

CommandResult download_append(std::uint64_t id, std::string_view base64) {
  auto appended = append_download_piece(pending_downloads(), id, base64);
  if (!appended) return framework::fail(std::move(appended.error()));
  return nlohmann::json(nullptr);
}

CommandResult download_finish(std::optional<std::uint64_t> id, bool) {
  if (id) {
    if (auto entry = take_pending_download(pending_downloads(), *id))
      remove_numbered_folder(entry->path);
  }
  return framework::fail(std::string(ENGINE_SAVES_DOWNLOADS));
}

}  // namespace pelmor
