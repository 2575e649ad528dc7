/*
 * Tests the pelmor incoming queue: a folder of id-named entries, each holding a manifest.json and
 * a files folder of data files, which pelmor reads, lists, prunes by age, clears and reads in byte
 * ranges. The IncomingTest fixture gives each test a fresh temporary root holding an empty
 * incoming folder, and TearDown removes the whole root. Helpers write manifests and data files
 * into that folder before the pelmor calls run. Listing tests pass the fixed clock reading NOW so
 * ages are exact, and prune outcomes are judged by what is left on disk afterwards. Many cases put
 * links, pipes and plain files where folders or files are expected, to pin down that reading,
 * listing, pruning and clearing do not act through them.
 */
#include "incoming/incoming.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <headless/headless.hpp>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The default entry folder name. Reading requires the folder name and the manifest's id to match
// as exact text, so this and ENTRY_UPPER count as different entries.
constexpr std::string_view ENTRY = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
constexpr std::string_view ENTRY_UPPER = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
// Data file ids. A data file is stored under files/ by its id, and reading it requires the id to
// appear in the entry's manifest.
constexpr std::string_view FILE_A = "11111111-2222-3333-4444-555555555555";
constexpr std::string_view FILE_B = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// The clock reading the listing tests judge ages by: 2026-01-01 00:00:00 UTC.
const Clock::time_point NOW = Clock::time_point(std::chrono::seconds(1'767'225'600));
// NOW in milliseconds (1'767'225'600 seconds times 1000), the unit the age tests give createdAt
// in.
constexpr std::uint64_t NOW_MS = 1'767'225'600'000;

// Creates the parent folders first, so callers can write a deep path in one call. It truncates, so
// rewriting leaves no old tail, and it writes in binary, so bytes such as \0 and \xff pass through
// unchanged.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives nullopt when the file cannot be opened, so comparing the result with a string fails rather
// than matching empty text.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One File object for a manifest's items, with a fixed filename and MIME type. For example,
// item(FILE_A, 2) gives {"id":"1111…","filename":"f.txt","mimeType":"text/plain","byteCount":2}.
// byteCount is the size that reading checks against the data file.
std::string item(std::string_view id, std::uint64_t size) {
  return R"({"id":")" + std::string(id) + R"(","filename":"f.txt","mimeType":"text/plain",)" +
         R"("byteCount":)" + std::to_string(size) + "}";
}

// An Entry object with only the required keys. `items` is spliced into the array as it stands, so
// callers pass item() texts joined with commas.
std::string manifest(std::string_view id, std::uint64_t created_at, std::string items = "") {
  return R"({"id":")" + std::string(id) + R"(","createdAt":)" + std::to_string(created_at) +
         R"(,"items":[)" + items + "]}";
}

// Sets a path's last-write time to `when` without following links.
void set_write_time(const fs::path& path, Clock::time_point when) {
  // Splits the nanosecond count into seconds and remainder. For example, NOW minus 3600 s and 1 ms
  // is 1'767'221'999'999'000'000 ns, which gives tv_sec 1'767'221'999 and tv_nsec 999'000'000.
  // Both the access and the modification time get the value.
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
  // AT_SYMLINK_NOFOLLOW stamps a link itself rather than its target, which the link-pruning tests
  // depend on. ASSERT_EQ in a void helper ends only this helper, not the calling test.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Each test gets its own temporary root_ with an empty queue folder dir_ below it. Files that
// links point at are placed in root_, outside the queue.
class IncomingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "incoming-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, hence the mutable buffer. The unique name keeps
    // concurrently running tests apart.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ / "incoming";
    fs::create_directory(dir_);
  }
  // Removes everything the test made, including link targets placed beside the queue.
  void TearDown() override { fs::remove_all(root_); }

  // An entry named `name` with `manifest_text` and data files of the given contents.
  void make_entry(std::string_view name, std::string_view manifest_text,
                  std::vector<std::pair<std::string_view, std::string>> files = {}) {
    write_bytes(dir_ / name / "manifest.json", manifest_text);
    for (const auto& [id, bytes] : files) write_bytes(dir_ / name / "files" / id, bytes);
  }

  // Success maps to "(read)", so a single string comparison covers both the success cases and the
  // error cases.
  std::string read_error(std::string_view name) {
    auto entry = pelmor::read_entry(dir_, name);
    return entry ? "(read)" : entry.error();
  }

  // Returns the ids in the order list_entries gives them. Since listing also prunes, tests call
  // this and then check what is left on disk.
  std::vector<std::string> listed_ids(Clock::time_point now = NOW) {
    std::vector<std::string> ids;
    for (const auto& entry : pelmor::list_entries(dir_, now)) ids.push_back(entry.id);
    return ids;
  }

  fs::path root_;
  fs::path dir_;
};

// incoming_dir resolves to <XDG_DATA_HOME>/<identifier>/incoming, gives one answer to four
// concurrent callers, and stays fixed after the first lookup.
TEST_F(IncomingTest, FolderIsResolvedOnceFromTheAppDataFolder) {
  ASSERT_EQ(::setenv("XDG_DATA_HOME", root_.c_str(), 1), 0);
  framework::AppContext context;
  context.config.identifier = "org.example.incoming-test";
  auto driver = framework::headless::start_app(framework::AppBuilder{}, std::move(context),
                                               std::make_shared<framework::VirtualRuntime>());
  ASSERT_TRUE(driver) << driver.error().text;
  const framework::AppRef app = (*driver)->app();

  std::vector<pelmor::IncomingFolder> answers(4);
  std::vector<std::thread> threads;
  // Each thread writes its own vector element through the reference `answer`. The vector is never
  // resized, so those references stay valid until join.
  for (auto& answer : answers) threads.emplace_back([&] { answer = pelmor::incoming_dir(app); });
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, root_ / "org.example.incoming-test" / "incoming");
  }
  EXPECT_FALSE(fs::exists(root_ / "org.example.incoming-test"));  // looked up, not created

  // Pointing XDG_DATA_HOME elsewhere after the first lookup must not change the answer, so the
  // folder is resolved once per app.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (root_ / "elsewhere").c_str(), 1), 0);
  EXPECT_EQ(pelmor::incoming_dir(app), answers[0]);
  ::unsetenv("XDG_DATA_HOME");
}

// Accepts only the 8-4-4-4-12 form of hex digits and hyphens, in any mix of letter case.
TEST(IsUuidText, AcceptsOnlyTheIdForm) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The hyphen-shifted, path-like and slash cases are all 36 characters long, so they are refused
  // by the character and hyphen checks, not by length.
  const Case cases[] = {
      {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d", true},
      {"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D", true},
      {"0a1B2c3D-4e5F-6a7B-8c9D-0e1F2a3B4c5D", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5", false},    // 35
      {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d0", false},  // 37
      {"0a1b2c3d4-e5f-6a7b-8c9d-0e1f2a3b4c5d", false},
      {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g", false},
      {"0a1b2c3d-4e5f-6a7b-8c9d+0e1f2a3b4c5d", false},
      {"../../../../../../../../../etc/passw", false},
      {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c/.", false},
      {"", false},
  };
  // The failing text is streamed with each expectation, so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(pelmor::is_uuid_text(c.text), c.valid) << c.text;
}

// An id joins onto the folder unchanged, and ".." is refused with the error text rather than
// joined.
TEST_F(IncomingTest, EntryDirJoinsOnlyIds) {
  EXPECT_EQ(pelmor::entry_dir(dir_, ENTRY), dir_ / ENTRY);
  EXPECT_EQ(pelmor::entry_dir(dir_, "..").error(), "invalid entry id");
}

// read_entry accepts a manifest either as an object or as an array of Entry's nine fields by
// position. It ignores unknown keys and fails with a position-bearing message on bad JSON, wrong
// types, duplicates or trailing data.
TEST_F(IncomingTest, ReadsManifestForms) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: read
    // Cases default to the lower-case folder; the letter-case cases override it to show that the
    // id must match the folder exactly.
    std::string_view folder = ENTRY;
  };
  const std::string id = std::string(ENTRY);
  // Padded with spaces, which are allowed after the value. MAX_MANIFEST_BYTES itself is accepted
  // and one byte more gives "manifest too large", so the limit is inclusive.
  const std::string sized = manifest(ENTRY, 5);
  // The column in each message is where parsing stopped. For example, {"mailto":null} is 15
  // characters, so "missing field `id`" is reported at column 15, the closing brace. createdAt
  // takes exactly the unsigned 64-bit range: 18446744073709551615 reads, one more does not.
  const Case cases[] = {
      {"full object",
       R"({"id":")" + id +
           R"(","createdAt":5,"mailto":"mailto:a@b","to":["a@b"],"cc":[],)"
           R"("bcc":["c@d"],"subject":"s","text":"t","items":[]})",
       ""},
      {"null optional", R"({"id":")" + id + R"(","createdAt":5,"mailto":null,"items":[]})", ""},
      {"extra nested key",
       R"({"extra":{"a":[1,{"b":[null]}]},"id":")" + id + R"(","createdAt":5,"items":[]})", ""},
      {"createdAt 0", manifest(ENTRY, 0), ""},
      {"createdAt max", R"({"id":")" + id + R"(","createdAt":18446744073709551615,"items":[]})",
       ""},
      {"nine-element array", R"([")" + id + R"(",5,null,["a@b"],null,null,"s",null,[]])", ""},
      {"duplicate subject",
       R"({"id":")" + id + R"(","createdAt":5,"subject":"s","subject":"s","items":[]})",
       "bad manifest: duplicate field `subject` in struct Entry at line 1 column 74"},
      {"missing keys", R"({"mailto":null})",
       "bad manifest: missing field `id` in struct Entry at line 1 column 15"},
      {"missing createdAt and items", R"({"id":")" + id + R"("})",
       "bad manifest: missing field `createdAt` in struct Entry at line 1 column 45"},
      {"createdAt with zero fraction", R"({"id":")" + id + R"(","createdAt":1.0,"items":[]})",
       "bad manifest: field `createdAt`: invalid value: number with a fraction or exponent, "
       "expected an unsigned 64-bit integer at line 1 column 58"},
      {"createdAt string", R"({"id":")" + id + R"(","createdAt":"5","items":[]})",
       "bad manifest: field `createdAt`: invalid type: string, expected an unsigned 64-bit "
       "integer at line 1 column 58"},
      {"createdAt negative", R"({"id":")" + id + R"(","createdAt":-5,"items":[]})",
       "bad manifest: field `createdAt`: invalid value: negative number, expected an unsigned "
       "64-bit integer at line 1 column 58"},
      {"createdAt too large",
       R"({"id":")" + id + R"(","createdAt":18446744073709551616,"items":[]})",
       "bad manifest: field `createdAt`: number out of range, expected an unsigned 64-bit integer "
       "at line 1 column 58"},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest(ENTRY, 5),
       "bad manifest: expected struct Entry, found a byte that begins no JSON value at line 1 "
       "column 1"},
      {"second value", manifest(ENTRY, 5) + "\n{}",
       "bad manifest: trailing characters after the value at line 2 column 1"},
      {"eight-element array", R"([")" + id + R"(",5,null,null,null,null,null,null])",
       "bad manifest: invalid length 8, expected struct Entry with 9 elements at line 1 column 72"},
      {"file of the wrong kind", manifest(ENTRY, 5, "7"),
       "bad manifest: field `items`: invalid type: number, expected struct File at line 1 column "
       "69"},
      {"file missing mimeType and byteCount",
       manifest(ENTRY, 5, R"({"filename":"f","id":")" + std::string(FILE_A) + R"("})"),
       "bad manifest: field `items`: missing field `mimeType` in struct File at line 1 column 128"},
      {"exactly the largest size",
       sized + std::string(pelmor::MAX_MANIFEST_BYTES - sized.size(), ' '), ""},
      {"one byte over the largest size",
       sized + std::string(pelmor::MAX_MANIFEST_BYTES + 1 - sized.size(), ' '),
       "manifest too large"},
      {"upper-case folder and id", manifest(ENTRY_UPPER, 5), "", ENTRY_UPPER},
      {"upper-case folder, lower-case id", manifest(ENTRY, 5), "manifest does not match its entry",
       ENTRY_UPPER},
      {"lower-case folder, upper-case id", manifest(ENTRY_UPPER, 5),
       "manifest does not match its entry"},
  };
  for (const auto& c : cases) {
    // Clears the case's own folder first, so files from an earlier case cannot leak into this one.
    fs::remove_all(dir_ / c.folder);
    make_entry(c.folder, c.text);
    auto entry = pelmor::read_entry(dir_, c.folder);
    if (c.error.empty()) {
      EXPECT_TRUE(entry) << c.name << ": " << entry.error();
    } else {
      EXPECT_EQ(entry ? "(read)" : entry.error(), c.error) << c.name;
    }
  }
}

// write_entry writes keys in sorted order and leaves out absent values. Here the explicit null
// mailto vanishes, and the escaped quotes in subject are escaped again on output.
TEST_F(IncomingTest, WritersLeaveOutAbsentKeysAndSortKeys) {
  make_entry(ENTRY,
             R"({"id":")" + std::string(ENTRY) +
                 R"(","createdAt":7,"mailto":null,"subject":"Hi \"you\"","bcc":["b@c"],"items":[)" +
                 item(FILE_A, 2) + "]}",
             {{FILE_A, "ab"}});
  auto entry = pelmor::read_entry(dir_, ENTRY);
  ASSERT_TRUE(entry) << entry.error();
  // A null optional reads as empty, the same as an absent key.
  EXPECT_FALSE(entry->mailto);
  std::string text;
  pelmor::write_entry(text, *entry);
  EXPECT_EQ(text, R"({"bcc":["b@c"],"createdAt":7,"id":")" + std::string(ENTRY) +
                      R"(","items":[{"byteCount":2,"filename":"f.txt","id":")" +
                      std::string(FILE_A) +
                      R"(","mimeType":"text/plain"}],"subject":"Hi \"you\""})");
}

// Data files are checked only for presence and size, item by item in manifest order, so the first
// failing item decides the error.
TEST_F(IncomingTest, EntryChecksInOrder) {
  const std::string two_items = item(FILE_A, 3) + "," + item(FILE_B, 1);
  struct Case {
    const char* name;
    std::string manifest;
    std::vector<std::pair<std::string_view, std::string>> files;
    std::string expected;
  };
  // "wrong size" and "missing" hold the same two items. FILE_A being the wrong size is reported
  // although FILE_B is missing; with FILE_A right, FILE_B's absence is reported. The bad id "x" is
  // reported even though FILE_A is also missing.
  const Case cases[] = {
      {"no items, no files folder", manifest(ENTRY, 5), {}, "(read)"},
      {"content is not looked at",
       manifest(ENTRY, 5, item(FILE_A, 3)),
       {{FILE_A, std::string("\0\xff\n", 3)}},
       "(read)"},
      {"wrong size before missing",
       manifest(ENTRY, 5, two_items),
       {{FILE_A, "ab"}},
       "file size does not match its manifest"},
      {"missing before wrong size",
       manifest(ENTRY, 5, two_items),
       {{FILE_A, "abc"}},
       "missing file"},
      {"bad file id before anything else",
       manifest(ENTRY, 5, item("x", 0) + "," + item(FILE_A, 9)),
       {},
       "invalid file id"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / ENTRY);
    make_entry(ENTRY, c.manifest, c.files);
    EXPECT_EQ(read_error(ENTRY), c.expected) << c.name;
  }
}

// Every way the manifest fails to open reads as "no such entry": no folder, a folder in its place,
// a link to a valid manifest, or a file without read permission.
TEST_F(IncomingTest, UnopenableManifestIsNoSuchEntry) {
  EXPECT_EQ(read_error("not-an-id"), "invalid entry id");
  EXPECT_EQ(read_error(ENTRY), "no such entry");  // no directory

  fs::create_directories(dir_ / ENTRY / "manifest.json");  // a directory of that name
  EXPECT_EQ(read_error(ENTRY), "no such entry");
  fs::remove_all(dir_ / ENTRY);

  // A manifest reached through a link is not read.
  write_bytes(root_ / "elsewhere.json", manifest(ENTRY, 5));
  fs::create_directories(dir_ / ENTRY);
  fs::create_symlink(root_ / "elsewhere.json", dir_ / ENTRY / "manifest.json");
  // The link target is a well-formed manifest for this very entry, so the refusal comes from the
  // link alone.
  EXPECT_EQ(read_error(ENTRY), "no such entry");

  if (::geteuid() != 0) {  // permissions do not bind the superuser
    fs::remove(dir_ / ENTRY / "manifest.json");
    make_entry(ENTRY, manifest(ENTRY, 5));
    fs::permissions(dir_ / ENTRY / "manifest.json", fs::perms::none);
    EXPECT_EQ(read_error(ENTRY), "no such entry");
  }
}

// Each clock reading judges its own queue: entries made as given, the listing in its order, and
// whatever was made and is not listed removed.
TEST_F(IncomingTest, PruneAndListAtTheAgeBoundaries) {
  // Named by how each entry fares at the age boundary; all share the zero prefix and differ in the
  // last digit.
  constexpr std::string_view kept = "00000000-0000-0000-0000-000000000001";
  constexpr std::string_view stale = "00000000-0000-0000-0000-000000000002";
  constexpr std::string_view future = "00000000-0000-0000-0000-000000000003";
  constexpr std::string_view recent = "00000000-0000-0000-0000-000000000004";
  struct Case {
    const char* name;
    Clock::time_point now;
    std::vector<std::pair<std::string_view, std::uint64_t>> entries;  // id, createdAt
    std::vector<std::string_view> listed;
  };
  // A week is 604'800'000 ms. An entry exactly a week old is kept, one 1 ms older is removed, and
  // one created 1 ms in the future is kept. The listing runs oldest first: kept, recent, future.
  // With the clock at -10 s, createdAt 0 is in the future and is kept.
  const Case cases[] = {
      {"a week back and a millisecond more",
       NOW,
       {{kept, NOW_MS - 604'800'000},
        {stale, NOW_MS - 604'800'001},
        {future, NOW_MS + 1},
        {recent, NOW_MS - 1000}},
       {kept, recent, future}},
      {"a clock before 1970", Clock::time_point(std::chrono::seconds(-10)), {{kept, 0}}, {kept}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh queue per case, so entries from the other clock reading do not mix in.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    for (const auto& [id, created_at] : c.entries) make_entry(id, manifest(id, created_at));
    const std::vector<std::string> expected(c.listed.begin(), c.listed.end());
    EXPECT_EQ(listed_ids(c.now), expected);
    for (const auto& [id, created_at] : c.entries) {
      const bool listed = std::find(c.listed.begin(), c.listed.end(), id) != c.listed.end();
      // Listing and pruning agree: each entry is on disk afterwards exactly when it was listed.
      EXPECT_EQ(fs::exists(dir_ / id), listed) << id;
    }
  }
}

// Entries whose manifest cannot be read are neither listed nor removed, however old the folder is,
// and neither are items that are not id-named folders.
TEST_F(IncomingTest, PruneLeavesWhatItCannotJudge) {
  constexpr std::string_view invalid_json = "00000000-0000-0000-0000-00000000000a";
  constexpr std::string_view string_stamp = "00000000-0000-0000-0000-00000000000b";
  constexpr std::string_view fraction_stamp = "00000000-0000-0000-0000-00000000000c";
  constexpr std::string_view bom = "00000000-0000-0000-0000-00000000000d";
  constexpr std::string_view invalid_entry = "00000000-0000-0000-0000-00000000000e";
  make_entry(invalid_json, "{\"createdAt\":0,");
  make_entry(string_stamp, R"({"id":")" + std::string(string_stamp) + R"(","createdAt":"0"})");
  make_entry(fraction_stamp, R"({"createdAt":0.5})");
  make_entry(bom, "\xEF\xBB\xBF" + manifest(bom, 0));
  // This manifest parses and is fresh, but its data file holds 3 bytes against a byteCount of 4,
  // so it is kept and not listed.
  make_entry(invalid_entry, manifest(invalid_entry, NOW_MS, item(FILE_A, 4)), {{FILE_A, "abc"}});
  write_bytes(dir_ / "not-an-id" / "manifest.json", manifest(ENTRY, 0));
  write_bytes(dir_ / ENTRY, "a plain file with an id for a name");
  // Thirty days is past the hour allowed for folders with no manifest, so what keeps these is that
  // a manifest file is present, even one that cannot be read.
  for (auto name : {invalid_json, string_stamp, fraction_stamp, bom, invalid_entry})
    set_write_time(dir_ / name, NOW - std::chrono::hours(24 * 30));

  EXPECT_TRUE(listed_ids().empty());
  for (auto name : {invalid_json, string_stamp, fraction_stamp, bom, invalid_entry, ENTRY})
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_TRUE(fs::exists(dir_ / "not-an-id" / "manifest.json"));
  // The entry was kept intact: a range read still gets as far as the size check against its
  // manifest.
  EXPECT_EQ(pelmor::read_entry_range(dir_, invalid_entry, FILE_A, 0, 1).error(),
            "file size does not match its manifest");
}

// A folder being filled, or one whose manifest is only a link or a folder (which reading
// refuses), has no manifest: it goes once it has not changed for an hour, and what a link points
// at stays.
TEST_F(IncomingTest, PruneOrphansAfterAnHourWithoutChange) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // How each case's manifest.json slot is filled: nothing, a link to a missing file, a link to a
  // valid manifest outside the queue, or a folder.
  enum class Manifest { None, LinkToMissing, LinkToFile, Folder };
  write_bytes(root_ / "outside.json", manifest(ENTRY, NOW_MS));
  struct Case {
    std::string_view name;
    Clock::time_point written;
    Manifest manifest;
    bool removed;
  };
  // Exactly 3600 s unchanged is kept, and 1 ms more is removed. A write time in the future is
  // kept. A link or a folder as manifest counts as no manifest: after two hours it goes, and a
  // link only 5 s old stays.
  const Case cases[] = {
      {"00000000-0000-0000-0000-000000000011", NOW - seconds(3600), Manifest::None, false},
      {"00000000-0000-0000-0000-000000000012", NOW - seconds(3600) - milliseconds(1),
       Manifest::None, true},
      {"00000000-0000-0000-0000-000000000013", NOW + seconds(5), Manifest::None, false},
      {"00000000-0000-0000-0000-000000000014", NOW - seconds(86400), Manifest::None, true},
      {"00000000-0000-0000-0000-000000000015", NOW - hours(2), Manifest::LinkToMissing, true},
      {"00000000-0000-0000-0000-000000000016", NOW - hours(2), Manifest::LinkToFile, true},
      {"00000000-0000-0000-0000-000000000017", NOW - seconds(5), Manifest::LinkToFile, false},
      {"00000000-0000-0000-0000-000000000018", NOW - hours(2), Manifest::Folder, true},
  };
  for (const auto& c : cases) {
    // Each case starts as a folder holding a partial data file, like one still being filled.
    write_bytes(dir_ / c.name / "files" / FILE_A, "partial");
    if (c.manifest == Manifest::Folder) fs::create_directory(dir_ / c.name / "manifest.json");
    if (c.manifest == Manifest::LinkToFile || c.manifest == Manifest::LinkToMissing)
      fs::create_symlink(
          c.manifest == Manifest::LinkToFile ? root_ / "outside.json" : root_ / "missing.json",
          dir_ / c.name / "manifest.json");
    // Stamped last, because adding the link or folder above changes the entry folder's
    // modification time.
    set_write_time(dir_ / c.name, c.written);
  }
  pelmor::prune_incoming(dir_, NOW);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir_ / c.name), c.removed) << c.name;
  // Removing the link-holding folders must leave the linked manifest outside the queue untouched.
  EXPECT_EQ(read_file(root_ / "outside.json"), manifest(ENTRY, NOW_MS));
}

// Entries with equal createdAt keep the order in which the folder lists them, and older entries
// come first.
TEST_F(IncomingTest, EqualCreatedAtKeepsListingOrder) {
  // Enough entries that an unstable sort would reorder them.
  for (int i = 0; i < 60; ++i) {
    // 36 characters of id plus the terminating NUL. %012d fills the last group, so i=7 gives
    // "00000000-0000-0000-0000-000000000007".
    char name[37];
    std::snprintf(name, sizeof name, "00000000-0000-0000-0000-%012d", i);
    // Every third entry (i = 0, 3, 6, …) is 10 ms old; the rest are 20 ms old and so listed first.
    make_entry(name, manifest(name, i % 3 == 0 ? NOW_MS - 10 : NOW_MS - 20));
  }
  std::vector<std::string> expected;
  std::vector<std::string> expected_newer;
  for (const auto& item : fs::directory_iterator(dir_)) {
    // The expected order is taken from the directory's own iteration order. The 12-digit number
    // after the first 24 characters says which group an entry falls in.
    const std::string name = item.path().filename().string();
    (std::stoi(name.substr(24)) % 3 == 0 ? expected_newer : expected).push_back(name);
  }
  expected.insert(expected.end(), expected_newer.begin(), expected_newer.end());
  EXPECT_EQ(listed_ids(), expected);
}

// The three commands with no queue folder on disk, and with no folder to be had at all.
TEST_F(IncomingTest, CommandsWithoutAQueueFolder) {
  const fs::path missing = root_ / "no-such-folder";
  struct Case {
    const char* name;
    pelmor::IncomingFolder folder;
    std::string pending;  // each the answer's JSON text, or its error text
    std::string read;
    std::string clear;
  };
  // A missing folder behaves as an empty queue: pending lists nothing, read finds no entry, and
  // clear answers null. A failed folder lookup passes its error text through to all three
  // commands.
  const Case cases[] = {
      {"missing folder", missing, R"({"entries":[]})", "no such entry", "null"},
      {"folder lookup failed", std::unexpected(std::string("unknown path")), "unknown path",
       "unknown path", "unknown path"},
  };
  // incoming_pending answers JSON text, while the other two answer JSON values, so if constexpr
  // picks between returning the text and dump() by the answer's value type.
  auto text = [](const auto& answer) {
    if (!answer) return answer.error();
    if constexpr (std::is_same_v<std::decay_t<decltype(*answer)>, std::string>)
      return *answer;
    else
      return answer->dump();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(pelmor::incoming_pending(c.folder, NOW)), c.pending);
    EXPECT_EQ(text(pelmor::incoming_read(c.folder, ENTRY, FILE_A, 0, 0)), c.read);
    EXPECT_EQ(text(pelmor::incoming_clear(c.folder, ENTRY)), c.clear);
  }
  // None of the three commands creates the queue folder.
  EXPECT_FALSE(fs::exists(missing));
}

// The answer's exact text: keys sorted, absent and null values left out, the array form written
// as an object, and awkward text (quotes, backslashes, control characters, escaped and raw
// non-ASCII, an escaped "/") written back in one canonical form.
TEST_F(IncomingTest, PendingAnswerTextIsExact) {
  // NEWEST ends in an upper-case F in both its folder name and its manifest id, so it reads.
  constexpr std::string_view OLDER = "22222222-0000-4000-8000-000000000000";
  constexpr std::string_view NEWEST = "33333333-0000-4000-8000-00000000000F";
  make_entry(
      ENTRY,
      R"({"id":")" + std::string(ENTRY) + R"(","createdAt":)" + std::to_string(NOW_MS) +
          R"(,"mailto":"mailto:a%20b@example.com?subject=\"x\"","to":["\"Ann\" <ann@example.com>","bob\\@x"],)" +
          R"("cc":[],"bcc":["é@ü.example"],"subject":"tab\there\nnew \u0001\u001F\u0000 del\u007f \/ \b\f\r",)" +
          R"("text":"日本語 😀 \ud83d\uDE00 \u2028 end","items":[{"id":")" + std::string(FILE_A) +
          R"(","filename":"a \"quoted\" \\ name\u0007.txt","mimeType":"text/plain; charset=\"utf-8\"",)" +
          R"("byteCount":1},{"id":")" + std::string(FILE_B) +
          R"(","filename":"naïve 🗂.bin","mimeType":"application/octet-stream","byteCount":0}]})",
      {{FILE_A, "z"}, {FILE_B, ""}});
  // Written in the nine-element array form with every optional field null. It comes out as an
  // object with just createdAt, id and items.
  make_entry(OLDER, R"([")" + std::string(OLDER) + R"(",)" + std::to_string(NOW_MS - 1000) +
                        R"(,null,null,null,null,null,null,[]])");
  // Spaces around the value, explicit nulls and an unknown nested key are all accepted and are
  // absent from the answer. createdAt at the 64-bit maximum sorts it last and keeps it from being
  // pruned.
  make_entry(NEWEST,
             R"( {"id":")" + std::string(NEWEST) +
                 R"(","createdAt":18446744073709551615,"mailto":null,"to":null,"cc":null,)" +
                 R"("bcc":null,"subject":null,"text":null,"items":[],"extra":{"a":[1]}} )");

  const std::string expected =
      R"({"entries":[{"createdAt":)" + std::to_string(NOW_MS - 1000) + R"(,"id":")" +
      std::string(OLDER) + R"(","items":[]},{"bcc":["é@ü.example"],"cc":[],"createdAt":)" +
      std::to_string(NOW_MS) + R"(,"id":")" + std::string(ENTRY) +
      R"(","items":[{"byteCount":1,"filename":"a \"quoted\" \\ name\u0007.txt","id":")" +
      std::string(FILE_A) +
      R"(","mimeType":"text/plain; charset=\"utf-8\""},{"byteCount":0,"filename":"naïve 🗂.bin","id":")" +
      std::string(FILE_B) +
      R"(","mimeType":"application/octet-stream"}],"mailto":"mailto:a%20b@example.com?subject=\"x\"",)" +
      R"("subject":"tab\there\nnew \u0001\u001f\u0000 del)" + "\x7f" + R"( / \b\f\r",)" +
      R"("text":"日本語 😀 😀 )" + "\u2028" +
      R"( end","to":["\"Ann\" <ann@example.com>","bob\\@x"]},)" +
      R"({"createdAt":18446744073709551615,"id":")" + std::string(NEWEST) + R"(","items":[]}]})";
  EXPECT_EQ(pelmor::incoming_pending(dir_, NOW), expected);
}

// A read answers {"base64": …} for exactly the requested bytes, after checking ids, the length
// limit, the entry, the manifest and the range.
TEST_F(IncomingTest, ReadRanges) {
  make_entry(ENTRY, manifest(ENTRY, 5, item(FILE_A, 5)), {{FILE_A, "hello"}});
  const std::string bad_entry = "../" + std::string(ENTRY);
  const std::string id_35 = std::string(FILE_A.substr(0, 35));
  const std::string file_upper = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
  struct Case {
    const char* name;
    std::string entry;
    std::string file;
    std::uint64_t offset;
    std::uint64_t length;
    std::string expected;  // the Base64 text, or the error text
  };
  // "hello": bytes 0–3 "hel" encode as "aGVs" and byte 4 "o" as "bw==". Offset plus length may
  // equal the size (5, 0 gives empty) but not exceed it, even when the addition overflows. A
  // length of 1'048'576 passes the limit; 1'048'577 fails it before the missing entry is noticed.
  // The file id is checked before the entry id, and a file id that matches one in the manifest
  // only when letter case is ignored is not found.
  const Case cases[] = {
      {"three bytes", std::string(ENTRY), std::string(FILE_A), 0, 3, "aGVs"},
      {"one byte", std::string(ENTRY), std::string(FILE_A), 4, 1, "bw=="},
      {"whole file", std::string(ENTRY), std::string(FILE_A), 0, 5, "aGVsbG8="},
      {"nothing at the end", std::string(ENTRY), std::string(FILE_A), 5, 0, ""},
      {"nothing past the end", std::string(ENTRY), std::string(FILE_A), 6, 0,
       "range outside the file"},
      {"one byte too many", std::string(ENTRY), std::string(FILE_A), 1, 5,
       "range outside the file"},
      {"offset overflows", std::string(ENTRY), std::string(FILE_A), UINT64_MAX, 1,
       "range outside the file"},
      {"largest length", std::string(ENTRY), std::string(FILE_A), 0, 1'048'576,
       "range outside the file"},
      {"length over the limit, no entry", "00000000-0000-0000-0000-000000000000",
       std::string(FILE_A), 0, 1'048'577, "read too large"},
      {"short file id before bad entry id", bad_entry, id_35, 0, 1, "invalid file id"},
      {"bad entry id", bad_entry, std::string(FILE_A), 0, 1, "invalid entry id"},
      {"file id differing in case", std::string(ENTRY), file_upper, 0, 1, "no such file"},
      {"file of another entry", std::string(ENTRY), std::string(FILE_B), 0, 1, "no such file"},
  };
  for (const auto& c : cases) {
    auto answer = pelmor::incoming_read(dir_, c.entry, c.file, c.offset, c.length);
    // Parses only on success; the error path compares the error text instead.
    const auto value = answer ? nlohmann::json::parse(*answer) : nlohmann::json();
    EXPECT_EQ(answer ? value["base64"].get<std::string>() : answer.error(), c.expected) << c.name;
    if (answer) {
      // The answer object carries the base64 key and nothing else.
      EXPECT_EQ(value.size(), 1u) << c.name;
    }
  }
}

// read_file_range reads exactly the requested bytes from the data file. A range running past its
// end fails with the short-read message instead of returning fewer bytes.
TEST_F(IncomingTest, ReadOfAFileThatEndsEarlyFails) {
  make_entry(ENTRY, manifest(ENTRY, 5, item(FILE_A, 3)), {{FILE_A, "abc"}});
  EXPECT_EQ(pelmor::read_file_range(dir_, ENTRY, FILE_A, 1, 3).error(),
            "failed to fill whole buffer");
  EXPECT_EQ(pelmor::read_file_range(dir_, ENTRY, FILE_A, 1, 2).value(), "bc");
  fs::remove(dir_ / ENTRY / "files" / FILE_A);
  // Once the file is gone, the error is the system's own text for ENOENT.
  EXPECT_EQ(pelmor::read_file_range(dir_, ENTRY, FILE_A, 0, 1).error(),
            "No such file or directory (os error 2)");
}

// A listed entry can be read: the listing reaches nothing through a link, nor a folder that is
// none, as reading does not.
TEST_F(IncomingTest, ListingAndReadingAgreeAboutLinks) {
  // A complete entry sits outside the queue, and its data file holds the same ten bytes, so
  // following any of the links below would succeed.
  write_bytes(root_ / "secret", "top secret");
  write_bytes(root_ / "outside" / "manifest.json", manifest(ENTRY, NOW_MS, item(FILE_A, 10)));
  write_bytes(root_ / "outside" / "files" / FILE_A, "top secret");
  const std::string one_file = manifest(ENTRY, NOW_MS, item(FILE_A, 10));
  struct Case {
    const char* name;
    std::function<void(const fs::path& entry)> make;
    std::string read;  // the Base64 text, or the error text
  };
  // Only the plain layout reads. A link, a plain file or a pipe in place of the data file or the
  // files folder reads as "missing file", and a linked entry folder reads as "no such entry".
  const Case cases[] = {
      {"no link",
       [&](const fs::path& entry) {
         write_bytes(entry / "manifest.json", one_file);
         write_bytes(entry / "files" / FILE_A, "top secret");
       },
       "dG9wIHNlY3JldA=="},
      {"data file is a link",
       [&](const fs::path& entry) {
         write_bytes(entry / "manifest.json", one_file);
         fs::create_directories(entry / "files");
         fs::create_symlink(root_ / "secret", entry / "files" / FILE_A);
       },
       "missing file"},
      {"files folder is a link",
       [&](const fs::path& entry) {
         write_bytes(entry / "manifest.json", one_file);
         fs::create_directory_symlink(root_ / "outside" / "files", entry / "files");
       },
       "missing file"},
      {"files folder is a plain file",
       [&](const fs::path& entry) {
         write_bytes(entry / "manifest.json", one_file);
         write_bytes(entry / "files", "top secret");
       },
       "missing file"},
      {"files folder is a pipe",
       [&](const fs::path& entry) {
         write_bytes(entry / "manifest.json", one_file);
         ASSERT_EQ(::mkfifo((entry / "files").c_str(), 0600), 0);
       },
       "missing file"},
      {"entry folder is a link",
       [&](const fs::path& entry) { fs::create_directory_symlink(root_ / "outside", entry); },
       "no such entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    c.make(dir_ / ENTRY);
    auto read = pelmor::incoming_read(dir_, ENTRY, FILE_A, 0, 10);
    EXPECT_EQ(read ? nlohmann::json::parse(*read)["base64"].get<std::string>() : read.error(),
              c.read);
    // An entry is listed exactly when reading it succeeded.
    EXPECT_EQ(listed_ids(),
              read ? std::vector<std::string>{std::string(ENTRY)} : std::vector<std::string>{});
    // Each layout is freshly written, so listing must not prune any of them; symlink_status also
    // counts a link whose target is gone.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / ENTRY)));
  }
  // Nothing done through the queue changed the file the links point at.
  EXPECT_EQ(read_file(root_ / "secret"), "top secret");

  // The bytes themselves are never read through a link either, whatever was checked before.
  fs::remove_all(dir_);
  fs::create_directories(dir_ / ENTRY / "files");
  fs::create_symlink(root_ / "secret", dir_ / ENTRY / "files" / FILE_A);
  // With no manifest at all, read_file_range still refuses the linked data file, with the system's
  // own text for ELOOP.
  EXPECT_EQ(pelmor::read_file_range(dir_, ENTRY, FILE_A, 0, 10).error(),
            "Too many levels of symbolic links (os error 40)");
}

// An entry folder that is a link shows no manifest, as reading finds none through it: the link
// goes once it has not changed for an hour, by its own time, and what it points at stays.
TEST_F(IncomingTest, PruneTakesAStaleLinkToAFolderAndNeverWhatItPointsAt) {
  constexpr std::string_view fresh = "00000000-0000-0000-0000-000000000031";
  constexpr std::string_view stale = "00000000-0000-0000-0000-000000000032";
  // What the links point at: an entry stale by its age, written long ago.
  write_bytes(root_ / "outside" / "manifest.json", manifest(ENTRY, NOW_MS - 604'800'001));
  // The target's manifest is stale by age and its folder is old, so pruning through the link would
  // remove it; the test expects it to stay.
  set_write_time(root_ / "outside", NOW - std::chrono::hours(24 * 30));
  fs::create_directory_symlink(root_ / "outside", dir_ / fresh);
  fs::create_directory_symlink(root_ / "outside", dir_ / stale);
  // The links are stamped by their own times: the one five minutes old stays, and the one two
  // hours old goes.
  set_write_time(dir_ / fresh, NOW - std::chrono::minutes(5));
  set_write_time(dir_ / stale, NOW - std::chrono::hours(2));

  EXPECT_TRUE(listed_ids().empty());
  EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / fresh)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / stale)));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "manifest.json"));
}

// Clearing removes the whole entry tree, including nested folders and the links inside it, without
// following those links. Clearing an entry that is already gone still answers null.
TEST_F(IncomingTest, ClearRemovesTheEntryAndNothingElse) {
  write_bytes(root_ / "outside" / "keep.txt", "keep");
  write_bytes(root_ / "keep-file", "keep");
  make_entry(ENTRY, manifest(ENTRY, 5, item(FILE_A, 1)), {{FILE_A, "a"}});
  write_bytes(dir_ / ENTRY / "nested" / "deeper" / "x", "x");
  // One link inside the entry points at a folder and one at a file, both outside the queue; only
  // the links may go.
  fs::create_directory_symlink(root_ / "outside", dir_ / ENTRY / "nested" / "dir-link");
  fs::create_symlink(root_ / "keep-file", dir_ / ENTRY / "files" / FILE_B);

  EXPECT_EQ(pelmor::incoming_clear(dir_, ENTRY)->dump(), "null");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / ENTRY)));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "keep.txt"));
  EXPECT_TRUE(fs::exists(root_ / "keep-file"));
  EXPECT_EQ(pelmor::incoming_clear(dir_, ENTRY)->dump(), "null");  // already gone
}

// Every id that is not the 8-4-4-4-12 form is refused before anything is touched, including "."
// and "", which would address the queue folder itself, and forms that climb out of it.
TEST_F(IncomingTest, ClearRefusesAnythingButAnId) {
  write_bytes(root_ / "outside" / "keep.txt", "keep");
  const std::string ids[] = {"..",
                             "../",
                             "../outside",
                             "../incoming",
                             ".",
                             "",
                             "../" + std::string(ENTRY),
                             std::string(ENTRY) + "/.."};
  for (const auto& id : ids) {
    EXPECT_EQ(pelmor::incoming_clear(dir_, id).error(), "invalid entry id") << id;
  }
  EXPECT_TRUE(fs::exists(root_ / "outside" / "keep.txt"));
  // The queue folder itself is untouched by every refused id.
  EXPECT_TRUE(fs::exists(dir_));
}

// What took an entry's name without being a folder: a file, a pipe, a link.
enum class Kind { File, Pipe, LinkToFile, LinkToFolder };

// Makes `path` an item of `kind`; links point at `file` or `folder`, which exist.
void make_item(const fs::path& path, Kind kind, const fs::path& file, const fs::path& folder) {
  // A pipe needs mkfifo, since std::filesystem has no call that makes one. ASSERT_EQ here ends
  // only this helper.
  switch (kind) {
    case Kind::File:
      write_bytes(path, "not an entry");
      break;
    case Kind::Pipe:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::LinkToFile:
      fs::create_symlink(file, path);
      break;
    case Kind::LinkToFolder:
      fs::create_directory_symlink(folder, path);
      break;
  }
}

// Clearing removes a folder: anything else answers the removal's error and stays, and a link
// goes itself, never what it points at.
TEST_F(IncomingTest, ClearOfWhatIsNoFolderAnswersTheRemovalsError) {
  // Targets for the link cases, read back at the end to show that clearing removed only the links.
  write_bytes(root_ / "keep-file", "keep");
  write_bytes(root_ / "outside" / "keep.txt", "keep");
  struct Case {
    const char* name;
    Kind kind;
    std::string answer;  // the JSON answer, or the error text
    bool removed;
  };
  // A plain file or a pipe gets the system's ENOTDIR text and stays. A link to either a file or a
  // folder is itself removed, and the answer is null.
  const Case cases[] = {
      {"plain file", Kind::File, "Not a directory (os error 20)", false},
      {"pipe", Kind::Pipe, "Not a directory (os error 20)", false},
      {"link to a file", Kind::LinkToFile, "null", true},
      {"link to a folder", Kind::LinkToFolder, "null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh queue per case, since the failing cases leave their item behind.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    make_item(dir_ / ENTRY, c.kind, root_ / "keep-file", root_ / "outside");
    auto answer = pelmor::incoming_clear(dir_, ENTRY);
    EXPECT_EQ(answer ? answer->dump() : answer.error(), c.answer);
    EXPECT_EQ(!fs::exists(fs::symlink_status(dir_ / ENTRY)), c.removed);
  }
  EXPECT_EQ(read_file(root_ / "keep-file"), "keep");
  EXPECT_EQ(read_file(root_ / "outside" / "keep.txt"), "keep");
}

// The prune judges id-named folders only; whatever else took an entry's name is left alone
// however old, and listed never.
TEST_F(IncomingTest, PruneLeavesWhatIsNoEntryFolder) {
  // The link target, compared at the end; the folder argument is unused for these three kinds.
  write_bytes(root_ / "keep-file", "keep");
  struct Case {
    std::string_view name;
    Kind kind;
  };
  // Ids ending 21–23, one per kind; a link to a folder is covered by the stale-link prune test.
  const Case cases[] = {
      {"00000000-0000-0000-0000-000000000021", Kind::File},
      {"00000000-0000-0000-0000-000000000022", Kind::Pipe},
      {"00000000-0000-0000-0000-000000000023", Kind::LinkToFile},
  };
  for (const auto& c : cases) {
    make_item(dir_ / c.name, c.kind, root_ / "keep-file", root_);
    // Thirty days old, well past every age the prune applies, so only the kind of item keeps it.
    set_write_time(dir_ / c.name, NOW - std::chrono::hours(24 * 30));
  }
  EXPECT_TRUE(listed_ids().empty());
  // symlink_status checks the item itself, so a link counts as present whatever its target does.
  for (const auto& c : cases) EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / c.name))) << c.name;
  EXPECT_EQ(read_file(root_ / "keep-file"), "keep");
}

// A chain of `depth` folders named "d" below `top`, made without ever holding more than two
// descriptors or a path longer than one name.
void make_deep_tree(const fs::path& top, int depth) {
  // Each level is made and opened relative to the previous descriptor, so no path passed to the
  // system exceeds one name. At 20'000 levels, "d/" repeated makes a full path of about 40'000
  // characters, far past the usual PATH_MAX of 4096.
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << level;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    // The parent was closed before this check, so a failed open leaves no descriptor open.
    ASSERT_GE(next, 0) << level;
    fd = next;
  }
  // A file at the bottom, so removal has to empty the deepest folder as well.
  const int file = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
}

// Runs `work` on a thread with a small stack while the process may hold few descriptors.
void run_constrained(const std::function<void()>& work) {
  // Lowers only the soft descriptor limit, to 64. The saved limit is restored after the join and
  // before started is checked, so a failed thread start cannot leave the process limited.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit few = before;
  few.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  // A captureless lambda converts to the plain function pointer pthread_create needs; `work`
  // outlives the thread because the thread is joined.
  auto body = [](void* data) -> void* {
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
  };
  const int started =
      ::pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work));
  ::pthread_attr_destroy(&attributes);
  // Joins only a thread that started; otherwise the ASSERT after the restore reports the failure.
  if (started == 0) ::pthread_join(thread, nullptr);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_EQ(started, 0);
}

// Listing prunes a stale entry whose data folder nests 9'000 or 20'000 levels deep, and clearing
// removes an id-named folder just as deep. Both run on a 256 KiB stack under a 64-descriptor
// limit.
TEST(IncomingTrees, AreRemovedAtAnyDepthWithBoundedStackAndDescriptors) {
  // The trees live in memory where the system offers it: a disk's journal makes each of their
  // many removals slow, and what is tested here is the removal's own stack and descriptors.
  const fs::path memory = "/dev/shm";
  std::string pattern = ((fs::is_directory(memory) && ::access(memory.c_str(), W_OK) == 0
                              ? memory
                              : fs::path(::testing::TempDir())) /
                         "incoming-trees-XXXXXX")
                            .string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // One queue serves both depths, since each pass removes everything it made.
  const fs::path dir = fs::path(pattern) / "incoming";
  for (const int depth : {9'000, 20'000}) {
    SCOPED_TRACE(depth);
    // A stale entry whose folder holds the tree, and an id-named folder holding one alone.
    write_bytes(dir / ENTRY / "manifest.json", manifest(ENTRY, NOW_MS - 604'800'001));
    make_deep_tree(dir / ENTRY / "files", depth);
    // A folder with no manifest, fresh by its write time, so listing leaves it and only the
    // explicit clear removes it.
    make_deep_tree(dir / ENTRY_UPPER, depth);
    // Empty until the constrained thread runs, so ASSERT_TRUE(listed) also shows that the work
    // took place.
    std::optional<std::vector<pelmor::Entry>> listed;
    pelmor::CommandAnswer cleared;
    run_constrained([&] {
      listed = pelmor::list_entries(dir, NOW);
      cleared = pelmor::incoming_clear(dir, ENTRY_UPPER);
    });
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    EXPECT_FALSE(fs::exists(dir / ENTRY));
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_FALSE(fs::exists(dir / ENTRY_UPPER));
  }
  fs::remove_all(pattern);
}

// The peak resident size of this process since the last reset, in bytes.
std::size_t peak_resident() {
  // VmHWM is reported in kB. For example, "VmHWM:   12345 kB" gives 12345 × 1024 = 12'641'280
  // bytes, since stoull skips the spaces and stops at " kB". A missing line gives 0, which the
  // caller's ASSERT_GT catches.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Whether AddressSanitizer watches this build: its shadow memory and quarantine of freed blocks
// hide the program's own peak.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
// Compilers offering neither macro are taken to build without AddressSanitizer.
constexpr bool ADDRESS_SANITIZER = false;
#endif

TEST_F(IncomingTest, ListingLargeManifestsPeaksAtASmallMultipleOfTheAnswer) {
  if (ADDRESS_SANITIZER) GTEST_SKIP() << "resident size means nothing under AddressSanitizer";
  // Manifests of 1 MiB made of many short addresses: as JSON values such a list takes many
  // times the room of its text.
  constexpr int ENTRIES = 40;
  // Each manifest grows by 8 bytes per address until it reaches MAX_MANIFEST_BYTES - 16. It is
  // then at most 7 bytes over that mark, and "]}" leaves it at least 7 bytes under the limit, so
  // every one is read.
  for (int i = 0; i < ENTRIES; ++i) {
    char name[37];
    std::snprintf(name, sizeof name, "00000000-0000-0000-0000-%012d", i);
    std::string text = R"({"id":")" + std::string(name) + R"(","createdAt":)" +
                       std::to_string(NOW_MS - 1000) + R"(,"items":[],"to":["a@b.c")";
    while (text.size() < pelmor::MAX_MANIFEST_BYTES - 16) text += R"(,"a@b.c")";
    text += "]}";
    make_entry(name, text);
  }
  {
    // Writing "5" to clear_refs resets the peak resident size, so VmHWM then measures only what
    // follows.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const std::size_t before = peak_resident();
  ASSERT_GT(before, 0u);
  auto answer = pelmor::incoming_pending(dir_, NOW);
  const std::size_t peak = peak_resident();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(nlohmann::json::parse(*answer)["entries"].size(), std::size_t{ENTRIES});
  // The growth of the peak must stay under three times the answer's size plus 32 MiB (32u << 20 =
  // 33'554'432 bytes).
  EXPECT_LT(peak - before, 3 * answer->size() + (32u << 20))
      << "peak " << peak - before << " bytes for an answer of " << answer->size();
}

TEST_F(IncomingTest, ListingReadsAndClearAtOnceEndWithKnownAnswers) {
  // Two data files of 256 KiB = 262'144 bytes each, matching their byteCount, so any read may
  // succeed until the entry is cleared.
  const std::string bytes(256 * 1024, 'q');
  const std::string files = item(FILE_A, bytes.size()) + "," + item(FILE_B, bytes.size());
  make_entry(ENTRY, manifest(ENTRY, NOW_MS, files), {{FILE_A, bytes}, {FILE_B, bytes}});

  // The errors a read may meet when a clear removes the entry, its manifest or its data file
  // partway through the read.
  const std::set<std::string> read_errors = {"no such entry", "missing file",
                                             "No such file or directory (os error 2)"};
  // Releases all six threads together, so reads, listings and clears overlap.
  std::atomic<bool> go{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 40; ++i) {
        // Thread 1 reads FILE_A, and threads 0 and 2 read FILE_B. Offsets step by 4096 up to
        // 159'744, and the last read ends at 225'280, inside 262'144, so a range error would count
        // as unexpected.
        auto answer = pelmor::incoming_read(dir_, ENTRY, t % 2 ? FILE_A : FILE_B,
                                            static_cast<std::uint64_t>(i) * 4096, 65536);
        if (!answer && !read_errors.contains(answer.error())) ++unexpected;
      }
    });
  }
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
      auto answer = pelmor::incoming_pending(dir_, NOW);
      // The listing may show the one entry or none, never a failure.
      if (!answer || nlohmann::json::parse(*answer)["entries"].size() > 1) ++unexpected;
    }
  });
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      // The clearers start 2 ms late, so reads and listings are already running when the entry
      // goes.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // Both clearers must answer null, including the one that finds the entry already removed.
      auto answer = pelmor::incoming_clear(dir_, ENTRY);
      if (!answer || !answer->is_null()) ++unexpected;
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_FALSE(fs::exists(dir_ / ENTRY));
  // After the race the queue lists as empty, in the exact answer text.
  EXPECT_EQ(pelmor::incoming_pending(dir_, NOW), R"({"entries":[]})");
}

}  // namespace
