#include "incoming/incoming.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <iterator>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "framework/app.hpp"
#include "safe_files.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/json_record.hpp"
#include "support/os_error.hpp"

template <>
struct support::JsonRecord<pelmor::File> {
  static constexpr std::string_view name = "File";
  static constexpr JsonField fields[] = {json_field<&pelmor::File::id>("id"),
                                         json_field<&pelmor::File::filename>("filename"),
                                         json_field<&pelmor::File::mime_type>("mimeType"),
                                         json_field<&pelmor::File::byte_count>("byteCount")};
};

template <>
struct support::JsonRecord<pelmor::Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr JsonField fields[] = {json_field<&pelmor::Entry::id>("id"),
                                         json_field<&pelmor::Entry::created_at>("createdAt"),
                                         json_field<&pelmor::Entry::mailto>("mailto"),
                                         json_field<&pelmor::Entry::to>("to"),
                                         json_field<&pelmor::Entry::cc>("cc"),
                                         json_field<&pelmor::Entry::bcc>("bcc"),
                                         json_field<&pelmor::Entry::subject>("subject"),
                                         json_field<&pelmor::Entry::text>("text"),
                                         json_field<&pelmor::Entry::items>("items")};
};

namespace pelmor {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr std::string_view MANIFEST = "manifest.json";
constexpr std::string_view FILES = "files";

// The manifest's first `limit` bytes (fewer when it is shorter), or the errno of a failed read.
// `opened` tells an open failure from a read failure.
struct ManifestBytes {
  bool opened = false;
  std::expected<std::string, int> bytes;
};

// The manifest of entry `entry_id` in the queue folder open as `queue`.
ManifestBytes read_manifest(int queue, std::string_view entry_id, std::size_t limit) {
  auto manifest = open_beneath(queue, {entry_id, MANIFEST});
  if (!manifest) return {false, std::unexpected(manifest.error())};
  const int fd = manifest->get();
  // Only a regular file is a manifest: a directory of that name means no entry, and a pipe or
  // device holds no stored text.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {false, std::unexpected(EISDIR)};
  // Sized by what the file holds now, plus one byte to see that it ended (or grew meanwhile).
  const auto stored = static_cast<std::uint64_t>(st.st_size);
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(stored + 1, limit)), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {true, std::unexpected(errno)};
    filled += static_cast<std::size_t>(got);
    // A regular file reads short only at its end.
    if (got == 0 || filled < bytes.size()) break;
    if (bytes.size() < limit) bytes.resize(std::min(limit, bytes.size() * 2));
  }
  bytes.resize(filled);
  return {true, std::move(bytes)};
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in the folder open as `folder`, in the order the file system lists them, up to the
// first that cannot be read; none when the folder cannot be listed.
std::optional<std::vector<std::string>> list_names(int folder) {
  // The listing takes a descriptor of its own, so `folder` stays open for the work on each name.
  auto listing = open_beneath(folder, {});
  if (!listing) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing->get()));
  if (!dir) return std::nullopt;
  listing->release();
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir.get())) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

std::int64_t millis_since_epoch(Clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// The manifest's "createdAt" when it is plain JSON with an unsigned integer there; the age rule
// reads manifests generically so that it also judges entries the listing would refuse.
std::optional<std::uint64_t> generic_created_at(std::string_view text) {
  // The generic reader would skip a byte-order mark, which is not JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto created_at = value.find("createdAt");
  if (created_at == value.end() || !created_at->is_number_unsigned()) return std::nullopt;
  return created_at->get<std::uint64_t>();
}

bool is_stale_entry(std::uint64_t created_at, Clock::time_point now) {
  const auto now_ms = static_cast<std::uint64_t>(millis_since_epoch(now));
  const std::uint64_t age = created_at > now_ms ? 0 : now_ms - created_at;
  return age > static_cast<std::uint64_t>(ENTRY_MAX_AGE.count());
}

// An item without a readable manifest is removed only when it surely has none and has not
// changed for longer than ORPHAN_MAX_AGE: a writer may still be filling it. The item is `name`
// in the folder open as `at`. No link is followed, as reading follows none: a link is judged by
// its own time, and no manifest is seen through it. As for reading, only a regular file is a
// manifest; a link or folder of that name would otherwise keep an entry that is never listed.
bool is_stale_orphan(int at, const std::string& name, Clock::time_point now) {
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct stat manifest {};
  if (!S_ISLNK(st.st_mode) &&
      ::fstatat(at, (name + "/" + std::string(MANIFEST)).c_str(), &manifest, AT_SYMLINK_NOFOLLOW) ==
          0 &&
      S_ISREG(manifest.st_mode))
    return false;
  const auto written =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  // A write time after `now` gives a negative age, which never counts as stale.
  return now.time_since_epoch() - written > ORPHAN_MAX_AGE;
}

}  // namespace

IncomingFolder incoming_dir(const framework::AppRef& app) {
  static std::mutex lock;
  static std::optional<fs::path> cache;
  {
    std::lock_guard guard(lock);
    if (cache) return *cache;
  }
  auto data = framework::app_state<framework::FolderResolver>(app).app_data_folder();
  if (!data) return std::unexpected(data.error().text);
  std::lock_guard guard(lock);
  // Two first callers may both resolve the folder; the first to store it wins.
  if (!cache) cache = *data / "incoming";
  return *cache;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::expected<fs::path, std::string> entry_dir(const fs::path& incoming, std::string_view id) {
  if (!is_uuid_text(id)) return std::unexpected("invalid entry id");
  return incoming / id;
}

namespace {

// Reads an `Entry` from manifest bytes read with a limit one past MAX_MANIFEST_BYTES.
std::expected<Entry, std::string> parse_manifest(const ManifestBytes& manifest) {
  if (!manifest.opened) return std::unexpected("no such entry");
  if (!manifest.bytes) return std::unexpected(support::os_error_text(manifest.bytes.error()));
  if (manifest.bytes->size() > MAX_MANIFEST_BYTES) return std::unexpected("manifest too large");
  auto entry = support::read_json_record<Entry>(*manifest.bytes);
  if (!entry) return std::unexpected("bad manifest: " + entry.error().text());
  return std::move(*entry);
}

// The checks of an entry read from its manifest that look beyond it, in the queue folder open as
// `queue`.
std::expected<Entry, std::string> check_entry(int queue, std::string_view entry_id, Entry entry) {
  if (entry.id != entry_id) return std::unexpected("manifest does not match its entry");
  // The data files are found as reading opens them, through no link, so that what is listed
  // can be read. The folder is opened at the first file that needs it: with no items there may
  // be none.
  std::optional<UniqueFd> files;
  for (const File& file : entry.items) {
    if (!is_uuid_text(file.id)) return std::unexpected("invalid file id");
    if (!files) {
      auto opened = open_beneath(queue, {entry_id, FILES}, OpenAs::Folder);
      if (!opened) return std::unexpected("missing file");
      files = std::move(*opened);
    }
    struct stat st {};
    if (::fstatat(files->get(), file.id.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISLNK(st.st_mode))
      return std::unexpected("missing file");
    if (static_cast<std::uint64_t>(st.st_size) != file.byte_count)
      return std::unexpected("file size does not match its manifest");
  }
  return entry;
}

}  // namespace

std::expected<Entry, std::string> read_entry(const fs::path& incoming, std::string_view entry_id) {
  if (!is_uuid_text(entry_id)) return std::unexpected("invalid entry id");
  auto queue = open_beneath(incoming, {});
  if (!queue) return std::unexpected("no such entry");
  auto entry = parse_manifest(read_manifest(queue->get(), entry_id, MAX_MANIFEST_BYTES + 1));
  if (!entry) return std::unexpected(entry.error());
  return check_entry(queue->get(), entry_id, std::move(*entry));
}

namespace {

// Opens the value of `key` in the object being written; the keys are this writer's own plain
// names, so they need no escapes.
void open_field(std::string& out, std::string_view key) {
  if (out.back() != '{') out.push_back(',');
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

void write_u64(std::string& out, std::uint64_t value) {
  char digits[20];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, written.ptr);
}

// The manifest reader takes well-formed UTF-8 only, so every text is written as it was read.
void write_texts(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (const std::string& text : texts) {
    if (out.back() != '[') out.push_back(',');
    support::append_json_quoted(out, text);
  }
  out.push_back(']');
}

}  // namespace

void write_file(std::string& out, const File& file) {
  out.push_back('{');
  open_field(out, "byteCount");
  write_u64(out, file.byte_count);
  open_field(out, "filename");
  support::append_json_quoted(out, file.filename);
  open_field(out, "id");
  support::append_json_quoted(out, file.id);
  open_field(out, "mimeType");
  support::append_json_quoted(out, file.mime_type);
  out.push_back('}');
}

void write_entry(std::string& out, const Entry& entry) {
  out.push_back('{');
  if (entry.bcc) {
    open_field(out, "bcc");
    write_texts(out, *entry.bcc);
  }
  if (entry.cc) {
    open_field(out, "cc");
    write_texts(out, *entry.cc);
  }
  open_field(out, "createdAt");
  write_u64(out, entry.created_at);
  open_field(out, "id");
  support::append_json_quoted(out, entry.id);
  open_field(out, "items");
  out.push_back('[');
  for (const File& file : entry.items) {
    if (out.back() != '[') out.push_back(',');
    write_file(out, file);
  }
  out.push_back(']');
  if (entry.mailto) {
    open_field(out, "mailto");
    support::append_json_quoted(out, *entry.mailto);
  }
  if (entry.subject) {
    open_field(out, "subject");
    support::append_json_quoted(out, *entry.subject);
  }
  if (entry.text) {
    open_field(out, "text");
    support::append_json_quoted(out, *entry.text);
  }
  if (entry.to) {
    open_field(out, "to");
    write_texts(out, *entry.to);
  }
  out.push_back('}');
}

namespace {

// One item of the queue folder, judged once: a stale one is removed, a valid entry answered.
// The manifest is read once and serves both the age rule and the listing.
std::optional<Entry> judge_item(int queue, const fs::path& incoming, const std::string& name,
                                Clock::time_point now) {
  // Only id-named folders are ours to judge: anything else is left alone. A link to a folder is
  // judged too, though never entered. An id is plain ASCII, so this also keeps out names that
  // are not valid Unicode.
  if (!is_uuid_text(name)) return std::nullopt;
  struct stat st {};
  if (::fstatat(queue, name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const auto manifest = read_manifest(queue, name, MAX_MANIFEST_BYTES + 1);
  auto entry = parse_manifest(manifest);
  std::optional<std::uint64_t> created_at;
  if (manifest.bytes) {
    const std::string_view text = *manifest.bytes;
    const auto start = text.find_first_not_of(" \t\n\r");
    // A valid entry written as an object has the very "createdAt" the generic reading would find.
    if (entry && start != std::string_view::npos && text[start] == '{')
      created_at = entry->created_at;
    else
      created_at = generic_created_at(text.substr(0, MAX_MANIFEST_BYTES));
  }
  const bool stale =
      created_at ? is_stale_entry(*created_at, now) : is_stale_orphan(queue, name, now);
  if (stale) {
    (void)remove_tree(incoming, name);  // a failed removal waits for the next listing
    return std::nullopt;
  }
  if (!entry) return std::nullopt;
  auto checked = check_entry(queue, name, std::move(*entry));
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

// The valid entries of the queue after the stale ones went, each made into what `make` gives,
// by ascending `created_at` (ties in listing order).
template <typename Make>
auto collect_listed(const fs::path& incoming, Clock::time_point now, Make make) {
  std::vector<std::pair<std::uint64_t, std::invoke_result_t<Make, Entry&&>>> listed;
  auto queue = open_beneath(incoming, {});
  if (!queue) return listed;
  auto names = list_names(queue->get());
  if (!names) return listed;
  listed.reserve(names->size());
  for (const std::string& name : *names) {
    auto entry = judge_item(queue->get(), incoming, name, now);
    if (!entry) continue;
    const std::uint64_t created_at = entry->created_at;
    listed.emplace_back(created_at, make(std::move(*entry)));
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return listed;
}

}  // namespace

void prune_incoming(const fs::path& incoming, Clock::time_point now) {
  (void)collect_listed(incoming, now, [](Entry&&) { return 0; });
}

std::vector<Entry> list_entries(const fs::path& incoming, Clock::time_point now) {
  std::vector<Entry> entries;
  for (auto& [created_at, entry] :
       collect_listed(incoming, now, [](Entry&& entry) { return std::move(entry); }))
    entries.push_back(std::move(entry));
  return entries;
}

std::expected<std::string, std::string> read_entry_range(const fs::path& incoming,
                                                         std::string_view entry_id,
                                                         std::string_view file_id,
                                                         std::uint64_t offset,
                                                         std::uint64_t length) {
  if (!is_uuid_text(file_id)) return std::unexpected("invalid file id");
  if (length > MAX_READ_LENGTH) return std::unexpected("read too large");
  auto entry = read_entry(incoming, entry_id);
  if (!entry) return std::unexpected(entry.error());
  auto file = std::find_if(entry->items.begin(), entry->items.end(),
                           [&](const File& item) { return item.id == file_id; });
  if (file == entry->items.end()) return std::unexpected("no such file");
  if (offset > UINT64_MAX - length || offset + length > file->byte_count)
    return std::unexpected("range outside the file");
  auto bytes = read_file_range(incoming, entry_id, file_id, offset, length);
  if (!bytes) return std::unexpected(bytes.error());
  return support::base64_encode(*bytes);
}

std::expected<std::string, std::string> read_file_range(const fs::path& incoming,
                                                        std::string_view entry_id,
                                                        std::string_view file_id,
                                                        std::uint64_t offset,
                                                        std::uint64_t length) {
  // The file is opened without following links: a link planted in the entry could otherwise
  // hand any file of the user to the page.
  auto fd = open_beneath(incoming, {entry_id, FILES, file_id});
  if (!fd) return std::unexpected(support::os_error_text(fd.error()));
  if (offset > static_cast<std::uint64_t>(LLONG_MAX))
    return std::unexpected(support::os_error_text(EINVAL));
  if (::lseek(fd->get(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(support::os_error_text(errno));
  std::string bytes(length, '\0');
  auto got = read_full(fd->get(), bytes.data(), bytes.size());
  if (!got) return std::unexpected(support::os_error_text(got.error()));
  if (*got < length) return std::unexpected("failed to fill whole buffer");
  return bytes;
}

std::expected<void, std::string> remove_entry(const fs::path& incoming, std::string_view entry_id) {
  if (!is_uuid_text(entry_id)) return std::unexpected("invalid entry id");
  auto removed = remove_tree(incoming, entry_id);
  if (!removed && removed.error() != ENOENT)
    return std::unexpected(support::os_error_text(removed.error()));
  return {};
}

JsonTextAnswer incoming_pending(const IncomingFolder& folder, Clock::time_point now) {
  if (!folder) return std::unexpected(folder.error());
  // Each entry becomes text as soon as it is read: as JSON values a queue of large manifests can
  // take many times the room of its text. Entries are written into one scratch text, so that
  // each entry's own text is allocated once, at its final size.
  std::string scratch;
  auto listed = collect_listed(*folder, now, [&scratch](Entry&& entry) {
    scratch.clear();
    write_entry(scratch, entry);
    return std::string(scratch);
  });
  std::size_t size = 16;
  for (const auto& [created_at, text] : listed) size += text.size() + 1;
  std::string answer;
  answer.reserve(size);
  answer += R"({"entries":[)";
  for (auto& [created_at, text] : listed) {
    if (answer.back() != '[') answer += ',';
    answer += text;
    std::string().swap(text);
  }
  answer += "]}";
  return answer;
}

JsonTextAnswer incoming_read(const IncomingFolder& folder, std::string_view entry_id,
                             std::string_view id, std::uint64_t offset, std::uint64_t length) {
  if (!folder) return std::unexpected(folder.error());
  auto text = read_entry_range(*folder, entry_id, id, offset, length);
  if (!text) return std::unexpected(text.error());
  // Written as it stands: Base64's letters need no escape in a JSON string, and a writer that
  // looks at each of a mebibyte's letters costs the page's reading a tenth of its speed.
  constexpr std::string_view HEAD = R"({"base64":")", TAIL = R"("})";
  std::string answer;
  answer.reserve(HEAD.size() + text->size() + TAIL.size());
  answer += HEAD;
  answer += *text;
  answer += TAIL;
  return answer;
}

CommandAnswer incoming_clear(const IncomingFolder& folder, std::string_view entry_id) {
  if (!folder) return std::unexpected(folder.error());
  if (auto removed = remove_entry(*folder, entry_id); !removed)
    return std::unexpected(removed.error());
  return nlohmann::json(nullptr);
}

}  // namespace pelmor
