#pragma once

// Saving what the web app downloads in the main window. The engine transfers each download into a
// numbered folder of the shell's own temporary download folder; once it has finished, the user
// picks a place for it in a save dialog, one dialog at a time in the order the downloads finished,
// and the file goes there. Also the bodies of the three page-driven download commands, which this
// platform does not use (the engine saves downloads itself).
//
// Locks, always in this order and never another: a handler's `ActiveDownloads`, then
// `Downloads::save_queue`, then `Downloads::last_save_folder`. `PendingDownloads` is never held
// with another lock.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "framework/app_ref.hpp"
#include "framework/commands.hpp"
#include "framework/window.hpp"

namespace pelmor {

// The temporary download folder's name inside the application's cache folder.
inline constexpr std::string_view DOWNLOADS_FOLDER_NAME = "pelmor-downloads";
// The file name of a download whose proposed name is missing, no UTF-8, or empty once filtered.
inline constexpr std::string_view FALLBACK_FILE_NAME = "download";
// Most characters (Unicode scalar values) kept of a proposed file name.
inline constexpr std::size_t MAX_FILE_NAME_CHARS = 200;
// Most bytes kept of a file name: the engine writes a download as "<name>.wkdownload" until it
// ends, and that name must stay within the file system's 255 bytes (NAME_MAX).
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255 - std::string_view(".wkdownload").size();
// The longest Base64 text, in bytes, that `download_append` accepts.
inline constexpr std::size_t MAX_PIECE_CHARS = 4'194'304;
// The largest total of decoded bytes of one page-driven download.
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 2'147'483'648;
inline constexpr std::string_view ENGINE_SAVES_DOWNLOADS =
    "the webview saves downloads on this platform";
inline constexpr std::string_view SAVE_FAILED = "could not save a download";

// How a finished download reaches the chosen path; errno values on failure. The program uses
// `move_file` and `copy_file_into_place`; a test may stand in for a failure that one machine
// cannot produce, such as a move across volumes.
struct SaveFileOperations {
  using Operation = std::function<std::expected<void, int>(const std::filesystem::path& from,
                                                           const std::filesystem::path& to)>;
  Operation move;
  Operation copy;
};

// The download state of the application (the program runs one application per process).
struct Downloads {
  Downloads();

  // The next download's number; a number is never given twice, also when its request fails.
  std::atomic<std::uint64_t> next_number{1};
  // The first download of the run clears what earlier runs left in the temporary folder.
  std::once_flag folder_cleared;

  // Finished downloads waiting for their save dialog, oldest first. `dialog_open` holds from the
  // moment a dialog of the queue is asked for until an answer finds the queue empty, so exactly
  // one dialog is open or being opened while it holds.
  struct SaveQueue {
    std::mutex mutex;
    std::deque<std::filesystem::path> finished;
    bool dialog_open = false;
  } save_queue;

  // The folder of the path chosen in the latest answered dialog that chose one.
  struct LastSaveFolder {
    std::mutex mutex;
    std::optional<std::filesystem::path> folder;
  } last_save_folder;

  SaveFileOperations files;
};

// The temporary files of one main window's downloads, by download: two downloads of one URL at
// once never take each other's file.
struct ActiveDownloads {
  std::mutex mutex;
  std::map<framework::DownloadId, std::filesystem::path> files;
};

// The main window's download handler, with a new, empty table of its own.
framework::DownloadHandler main_window_download_handler();
bool handle_download(ActiveDownloads& active, const framework::PageWindow& window,
                     framework::DownloadStage stage);

// The temporary file of download `number`: `folder`/`number`/the proposed destination's file name,
// without control characters and cut to MAX_FILE_NAME_CHARS characters, and further at a character
// boundary to MAX_FILE_NAME_BYTES; FALLBACK_FILE_NAME when nothing usable is left. Always a single
// name directly in the numbered folder.
std::filesystem::path download_file_name(const std::filesystem::path& folder,
                                         std::string_view proposed_destination,
                                         std::uint64_t number);

// Queues a finished download's file for its save dialog, and opens the dialog when none is open.
void queue_finished_download(const framework::AppRef& app, std::filesystem::path file);
// Opens the save dialog of the oldest queued file, or marks the queue idle when it is empty.
void save_next_download(const framework::AppRef& app);
// Keeps the file where the user chose (none: cancelled), removes its numbered folder, and moves
// on to the next dialog. When the file cannot be put there, it stays, and its dialog is offered
// again.
void on_save_dialog_answer(const framework::AppRef& app, const std::filesystem::path& file,
                           std::optional<std::filesystem::path> chosen);

// A download that a page hands over in Base64 pieces. Nothing creates one on this platform.
struct PendingDownload {
  std::filesystem::path path;
  std::string mime;  // as the page named it; not read here
  std::uint64_t written = 0;
};
struct PendingDownloads {
  std::mutex mutex;
  std::map<std::uint64_t, PendingDownload> entries;
};
// The process's page-driven downloads.
PendingDownloads& pending_downloads();

std::optional<PendingDownload> take_pending_download(PendingDownloads& pending,
                                                     std::uint64_t number);
// Decodes `base64` and appends it to download `number`'s file.
std::expected<void, std::string> append_download_piece(PendingDownloads& pending,
                                                       std::uint64_t number,
                                                       std::string_view base64);

// The command bodies, given the arguments read.
CommandResult download_begin(std::string_view name, std::string_view mime);
CommandResult download_append(std::uint64_t id, std::string_view base64);
CommandResult download_finish(std::optional<std::uint64_t> id, bool ok);

}  // namespace pelmor
