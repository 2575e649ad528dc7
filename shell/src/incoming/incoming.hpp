#pragma once

// The incoming queue: a folder of entries left for the web app from outside (a mailto: link,
// addresses, a subject, a body text and files). This program never creates entries; it lists
// them, hands out their files' bytes and removes them on the web app's request.
//
// Layout: <app data folder>/incoming/<entry id>/manifest.json holds an `Entry`;
// <entry id>/files/<file id> holds the bytes of each `File` of its items.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app_ref.hpp"

namespace pelmor {

// A manifest of exactly this size is read; one byte more is refused.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 1'048'576;
// The largest piece that `incoming_read` serves.
inline constexpr std::uint64_t MAX_READ_LENGTH = 1'048'576;
// An entry older than this (by its `createdAt`) is removed by the next listing.
inline constexpr std::chrono::milliseconds ENTRY_MAX_AGE{604'800'000};
// A directory without a manifest whose last change is older than this is removed likewise.
inline constexpr std::chrono::seconds ORPHAN_MAX_AGE{3600};

// One file of an entry; its bytes are "files/<id>" in the entry's directory.
struct File {
  std::string id;
  std::string filename;
  std::string mime_type;
  std::uint64_t byte_count = 0;
};

// The content of an entry's "manifest.json". Only `id`, `created_at` and `items` mean anything to
// the shell; the rest is passed on to the web app as it was read.
struct Entry {
  std::string id;
  std::uint64_t created_at = 0;  // milliseconds since 1970-01-01 00:00 UTC
  std::optional<std::string> mailto;
  std::optional<std::vector<std::string>> to;
  std::optional<std::vector<std::string>> cc;
  std::optional<std::vector<std::string>> bcc;
  std::optional<std::string> subject;
  std::optional<std::string> text;
  std::vector<File> items;
};

using IncomingFolder = std::expected<std::filesystem::path, std::string>;
using CommandAnswer = std::expected<nlohmann::json, std::string>;
// An answer already written as JSON text.
using JsonTextAnswer = std::expected<std::string, std::string>;

// The incoming folder: the application's data folder joined with "incoming". Resolved once per
// process (a failed lookup is tried again next time); the folder's existence is not tested.
IncomingFolder incoming_dir(const framework::AppRef& app);

// 36 bytes: "-" at 8, 13, 18 and 23, hexadecimal digits of either case elsewhere. Ids compare
// byte for byte, so "A" and "a" are different ids.
bool is_uuid_text(std::string_view text);

// The folder of entry `id`, or "invalid entry id". The only way an outside id becomes a path.
std::expected<std::filesystem::path, std::string> entry_dir(const std::filesystem::path& incoming,
                                                            std::string_view id);

// Reads and validates entry `entry_id`: its manifest, and each file's size (contents unread).
// Nothing is reached through a link: behind one, a manifest is no entry and a data file missing.
std::expected<Entry, std::string> read_entry(const std::filesystem::path& incoming,
                                             std::string_view entry_id);

// The records as compact JSON text added to `out`, with the keys of each object in byte-wise
// ascending order, as a generic JSON value would write them; an absent optional value is left
// out.
void write_entry(std::string& out, const Entry& entry);
void write_file(std::string& out, const File& file);

// Removes stale entries and id-named items left without a manifest, judged at `now`. Never
// fails: whatever cannot be examined or removed is left alone.
void prune_incoming(const std::filesystem::path& incoming,
                    std::chrono::system_clock::time_point now);
// Prunes, then answers the valid entries by ascending `created_at` (ties in listing order), in
// one pass that reads each manifest once.
std::vector<Entry> list_entries(const std::filesystem::path& incoming,
                                std::chrono::system_clock::time_point now);

// `length` bytes from `offset` of file `file_id` of entry `entry_id`, in Base64.
std::expected<std::string, std::string> read_entry_range(const std::filesystem::path& incoming,
                                                         std::string_view entry_id,
                                                         std::string_view file_id,
                                                         std::uint64_t offset,
                                                         std::uint64_t length);

// The bytes of that range as they are on disk, read without checking them against the manifest:
// the last part of `read_entry_range`, after its checks. A file that ends early gives "failed to
// fill whole buffer".
std::expected<std::string, std::string> read_file_range(const std::filesystem::path& incoming,
                                                        std::string_view entry_id,
                                                        std::string_view file_id,
                                                        std::uint64_t offset, std::uint64_t length);

// Removes entry `entry_id` with everything in it; a missing entry counts as removed.
std::expected<void, std::string> remove_entry(const std::filesystem::path& incoming,
                                              std::string_view entry_id);

// The bodies of the three commands, given the folder lookup's result and the arguments read.
// `now` is the wall clock's reading for the prune pass. The listing and a read answer their JSON
// text, {"entries":[…]} and {"base64":"…"}, which can be large.
JsonTextAnswer incoming_pending(const IncomingFolder& folder,
                                std::chrono::system_clock::time_point now);
JsonTextAnswer incoming_read(const IncomingFolder& folder, std::string_view entry_id,
                             std::string_view id, std::uint64_t offset, std::uint64_t length);
CommandAnswer incoming_clear(const IncomingFolder& folder, std::string_view entry_id);

}  // namespace pelmor
