/*
 * Runs the update service end to end against a local HTTP server. Each test starts a headless app
 * with the updater plugin, sets how UpdateServer answers the manifest and installer paths, and
 * then checks the service's results and exact error texts. UpdateServer keeps its route table and
 * the last request headers for each path under one mutex, so the test thread can swap handlers
 * between cases while the server thread reads them. The fixture gives each test its own temporary
 * folder and points TMPDIR into it, so installer folders, recorded arguments and signing files
 * stay there until TearDown removes them.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <framework/app.hpp>
#include <framework/services/update.hpp>
#include <headless/headless.hpp>
#include <support/base64.hpp>

#include "loopback_server.hpp"
#include "recording_program.hpp"
#include "test_signing.hpp"
#include "zip_fixture.hpp"

namespace framework {
namespace {

using namespace std::chrono_literals;
using test::bytes_of;

// These are the leading bytes of every package(). The install tests expect bytes that start this
// way to be saved as an .msi and run through msiexec, while plain text is refused as an invalid
// format.
const std::string COMPOUND_FILE = "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1";
// These are the app's own arguments, placed after the program path in start(). The install tests
// expect them passed on to the installer, and the space and embedded quotes make the msiexec
// quoting visible.
const std::vector<std::string> OWN_ARGS = {"pelmor://settings/domains/a b", "say \"hi\""};

// The update server: a loopback server whose manifest and installer answers each test sets.
class UpdateServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Registers one catch-all GET handler. Each request records its headers and looks up its exact
  // path in routes_. A path with no route gets 404.
  UpdateServer() {
    loopback_.server.Get(".*",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           // The handler is copied out under the lock and called after the lock is
                           // released. A stalling handler (stall, serve_claiming) therefore never
                           // holds the mutex that route() and headers_of() need from the test
                           // thread.
                           Handler handler;
                           {
                             std::lock_guard lock(mutex_);
                             // Only the latest request for each path is kept, so a later case on
                             // the same path overwrites the headers of earlier ones.
                             last_headers_[request.path] = request.headers;
                             if (auto found = routes_.find(request.path); found != routes_.end())
                               handler = found->second;
                           }
                           if (handler)
                             handler(request, response);
                           else
                             response.status = 404;
                         });
  }

  std::string url(std::string_view path) const { return loopback_.url(path); }
  // Replaces any earlier handler for the same path. This is how each table case rearranges
  // /desktop/latest.json or /installer before its check.
  void route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
  }
  void serve(const std::string& path, int status, std::string body,
             std::string type = "application/json") {
    // Status, body and type are captured by value, so the handler stays valid after serve()
    // returns.
    route(path, [=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      // An empty body sets no content. The 204 manifest case and the "missing" installer case
      // therefore answer with a status only.
      if (!body.empty()) response.set_content(body, type);
    });
  }
  // Holds the request until the test ends.
  void stall(const std::string& path) {
    // Captures this only to reach loopback_. The "{}" body would be set only after the stall ends,
    // so the client's own time limit is what ends the request.
    route(path, [this](const httplib::Request&, httplib::Response& response) {
      loopback_.stall();
      response.set_content("{}", "application/json");
    });
  }
  // A body that never ends, without a length header.
  void serve_endless(const std::string& path) {
    route(path, [](const httplib::Request&, httplib::Response& response) {
      // A chunked provider with no total size. Each call writes another 64 KiB block, so the only
      // thing that stops the client is its own size cap, 4 MiB in the manifest case.
      response.set_chunked_content_provider("application/octet-stream",
                                            [](std::size_t, httplib::DataSink& sink) {
                                              // Built once and shared by every call: 65536 copies
                                              // of '['.
                                              static const std::string piece(65536, '[');
                                              return sink.write(piece.data(), piece.size());
                                            });
    });
  }
  // A length header announcing `size` bytes, then a few bytes and a stall until the test ends.
  void serve_claiming(const std::string& path, std::size_t size) {
    route(path, [this, size](const httplib::Request&, httplib::Response& response) {
      // The announced length comes from `size` (2^30 + 1 in the download test). This lets the
      // client refuse on the header alone, without reading the body.
      response.set_content_provider(
          size, "application/octet-stream",
          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // Only the first call writes data, two bytes. Any later call stalls and then returns
            // false, which aborts the response.
            if (offset == 0) return sink.write("MZ", 2);
            loopback_.stall();
            return false;
          });
    });
  }
  // Returns a copy taken under the lock. operator[] inserts an empty header set for a path that
  // was never requested, so the caller gets empty headers rather than an error.
  httplib::Headers headers_of(const std::string& path) {
    std::lock_guard lock(mutex_);
    return last_headers_[path];
  }

 private:
  // Guards routes_ and last_headers_, which are shared between the test thread and the server's
  // handler thread.
  std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, httplib::Headers> last_headers_;
  // Last, so that it stops serving before what its handlers use goes away.
  test_loopback::LoopbackServer loopback_;
};

// Returns a value stored under `name`, or an empty string when the header is absent. The EXPECT_EQ
// checks can then compare without a separate presence check.
std::string header(const httplib::Headers& headers, const std::string& name) {
  auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

// Each test gets a fresh temporary folder from SetUp. start() builds the app, and the helpers
// sign, package and install bytes against `server`.
class UpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place and creates the folder, so `pattern` holds the real
    // path afterwards.
    char pattern[] = "/tmp/update-service-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    std::filesystem::create_directory(folder / "tmp");
    // Installer folders are created under folder/tmp. expect_private_installer and the emptiness
    // check in AFailedStartKeepsTheApplicationRunning look there.
    setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    // With SYSTEMROOT unset, only tests that set it themselves can find a msiexec. Clearing the
    // lowercase proxy variables keeps requests to the loopback server direct.
    unsetenv("SYSTEMROOT");
    for (const char* name : {"http_proxy", "all_proxy", "no_proxy"}) unsetenv(name);
  }
  void TearDown() override {
    // The app is dropped first, before the environment and folder it may still use are taken away.
    driver.reset();
    unsetenv("TMPDIR");
    unsetenv("SYSTEMROOT");
    std::filesystem::remove_all(folder);
  }

  // Builds a valid updater config for a single endpoint. It holds the test public key in base64,
  // requires signed versions and sets the passive install mode.
  // RefusesEndpointsAndSettingsItCannotUseSafely changes one field at a time to get each refusal.
  nlohmann::json settings(std::string endpoint) {
    return {{"endpoints", {std::move(endpoint)}},
            {"pubkey", support::base64_encode(test_signing::test_public_key_file())},
            {"requireSignedVersion", true},
            {"windows", {{"installMode", "passive"}}}};
  }

  // Use as ASSERT_TRUE(start()).
  bool start(std::optional<nlohmann::json> updater = std::nullopt,
             std::optional<std::string> version = "0.3.10") {
    // On failure, start() returns false and keeps the error text in start_error, so tests can
    // assert on refused settings. Passing std::nullopt as version leaves the config with no
    // version at all.
    AppContext context;
    context.config.product_name = "Sample";
    context.config.version = std::move(version);
    context.config.identifier = "org.example.updates";
    // With no updater given, the plugin points at the server's /desktop/latest.json.
    context.config.plugins = {
        {"updater", updater ? *updater : settings(server.url("/desktop/latest.json"))}};
    AppBuilder builder;
    // The plugin gets the program path followed by OWN_ARGS. The install tests later read these
    // back from the started installer.
    std::vector<std::string> args = {"/opt/sample/sample"};
    args.insert(args.end(), OWN_ARGS.begin(), OWN_ARGS.end());
    builder.add_plugin(update_plugin(std::move(args)));
    auto started = headless::start_app(std::move(builder), std::move(context),
                                       std::make_shared<VirtualRuntime>());
    if (!started) {
      start_error = started.error().text;
      return false;
    }
    driver = std::move(*started);
    return true;
  }
  UpdateService& service() { return app_state<UpdateService>(driver->app()); }

  // Makes a checker with the given time limit and runs one check. An error from either step comes
  // back as the error. A successful check holds no record when no newer release is offered.
  Result<std::optional<UpdateRecord>> check(std::chrono::milliseconds limit = 30s) {
    auto checker = service().new_update_checker(limit);
    if (!checker) return std::unexpected(checker.error());
    return checker->check_update();
  }

  // A record of release 0.4.0 whose installer the server serves at /installer.
  UpdateRecord record_for(std::string signature) {
    // current_version matches the 0.3.10 that start() gives the app, and download_url points at
    // this test's server.
    UpdateRecord record;
    record.version = "0.4.0";
    record.current_version = "0.3.10";
    record.download_url = server.url("/installer");
    record.signature = std::move(signature);
    return record;
  }
  std::string sign(const std::vector<std::uint8_t>& bytes, std::string_view comment,
                   bool legacy = false,
                   const std::filesystem::path& key = test_signing::test_secret_key()) {
    // Signs with the test secret key unless another key is given. `legacy` selects the older
    // signature form used in the "legacy" case. On failure the test is marked failed and an empty
    // file is encoded, so the case then fails on its signature.
    auto file = test_signing::sign_bytes(bytes, folder, comment, legacy, key);
    EXPECT_TRUE(file);
    return support::base64_encode(file.value_or(""));
  }

  // Returns 300008 bytes: the 8-byte header followed by 300000 low bytes from an mt19937 seeded
  // with 7. Every call returns the same bytes, so a signature made over one call matches another.
  std::vector<std::uint8_t> package() {
    std::vector<std::uint8_t> bytes = bytes_of(COMPOUND_FILE);
    std::mt19937 random(7);
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
    return bytes;
  }

  // Installs `bytes`: the application must then end with exit code 0, and the program started
  // must have recorded its arguments in `record`.
  std::optional<std::vector<std::string>> install_and_record(std::span<const std::uint8_t> bytes,
                                                             const std::filesystem::path& record) {
    // The bytes are passed in directly with an empty signature, so nothing is fetched from the
    // server.
    auto installed = service().install_update(record_for(""), bytes);
    EXPECT_TRUE(installed) << (installed ? "" : installed.error().text);
    if (!installed) return std::nullopt;
    // Runs the queued main-thread work before the exit code and the end of the app are checked.
    driver->run_until_idle();
    EXPECT_EQ(driver->exit_code(), 0);
    EXPECT_TRUE(driver->ended());
    return test_recorder::recorded_args(record);
  }
  // The installer stands in a new folder of the temporary folder that only its owner can enter.
  void expect_private_installer(const std::filesystem::path& installer,
                                std::string_view extension) {
    // The expected layout is folder/tmp/<new folder>/<installer>, which is why the grandparent is
    // compared.
    EXPECT_EQ(installer.parent_path().parent_path(), folder / "tmp");
    EXPECT_EQ(installer.extension(), extension);
    struct stat info {};
    ASSERT_EQ(stat(installer.parent_path().c_str(), &info), 0);
    // Only the permission bits are compared, so 0700 means the owner alone can read, write or
    // enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }

  std::filesystem::path folder;
  UpdateServer server;
  std::unique_ptr<headless::Driver> driver;
  std::string start_error;
};

// Each case replaces the manifest route and runs one check with a 20 s limit. Error cases compare
// only the start of the text, because the service may append details.
TEST_F(UpdateServiceTest, ChecksTheManifestOverHttp) {
  ASSERT_TRUE(start());
  // The version has a leading "v" and the URL sits under windows-x86_64. The expected result is
  // "0.4.0" with that URL, so the prefix is dropped and that platform entry is chosen.
  const std::string newer =
      R"({"version":"v0.4.0","platforms":{"windows-x86_64":{"url":"https://dl.example.com/b.msi","signature":"s"}}})";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::optional<std::string> version;  // the update found
    std::string error;                   // the start of the error text; empty: none
  };
  const Case cases[] = {
      {"newer", [&] { server.serve("/desktop/latest.json", 200, newer); }, "0.4.0", ""},
      {"same version",
       [&] {
         // A flat manifest with the app's own version yields no update and no error.
         server.serve("/desktop/latest.json", 200,
                      R"({"version":"0.3.10","url":"https://x.example/a","signature":"s"})");
       },
       std::nullopt, ""},
      {"no content", [&] { server.serve("/desktop/latest.json", 204, ""); }, std::nullopt, ""},
      {"not found", [&] { server.serve("/desktop/latest.json", 404, "{}"); }, std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
      {"server error", [&] { server.serve("/desktop/latest.json", 500, newer); }, std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
      {"redirect",
       [&] {
         // A 302 to another path is followed, and the case ends with the same update as one served
         // directly.
         server.route("/desktop/latest.json", [](const httplib::Request&, httplib::Response& r) {
           r.set_redirect("/elsewhere/latest.json", 302);
         });
         server.serve("/elsewhere/latest.json", 200, newer);
       },
       "0.4.0", ""},
      {"not JSON", [&] { server.serve("/desktop/latest.json", 200, "<html>", "text/html"); },
       std::nullopt, "error decoding response body: "},
      {"no platform",
       [&] {
         // The manifest has only a linux-x86_64 entry, so the check fails rather than reporting no
         // update.
         server.serve(
             "/desktop/latest.json", 200,
             R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://x.example/a","signature":"s"}}})");
       },
       std::nullopt, "None of the fallback platforms"},
      {"a body that never ends", [&] { server.serve_endless("/desktop/latest.json"); },
       std::nullopt, "the response body is larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto checked = check(20s);
    // Error cases stop here. A failure must not also yield an update.
    if (!c.error.empty()) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_TRUE(checked.error().text.starts_with(c.error))
          << c.name << ": " << checked.error().text;
      continue;
    }
    ASSERT_TRUE(checked) << c.name << ": " << checked.error().text;
    // checked holds an optional record: empty means the check succeeded but found nothing newer.
    ASSERT_EQ(checked->has_value(), c.version.has_value()) << c.name;
    if (c.version) {
      EXPECT_EQ((*checked)->version, *c.version) << c.name;
      EXPECT_EQ((*checked)->download_url, "https://dl.example.com/b.msi") << c.name;
    }
  }
  // These are the headers of the last manifest request, sent by the endless-body case at the end
  // of the table.
  const auto headers = server.headers_of("/desktop/latest.json");
  EXPECT_EQ(header(headers, "Accept"), "application/json");
  // The User-Agent joins the product name and the app version with "-updater/".
  EXPECT_EQ(header(headers, "User-Agent"), "Sample-updater/0.3.10");
}

// The server never answers here. A 500 ms limit must end the check with the transport's timeout
// text.
TEST_F(UpdateServiceTest, EndsAStalledCheckAtItsTimeLimit) {
  ASSERT_TRUE(start());
  server.stall("/desktop/latest.json");
  auto checked = check(500ms);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().text.find("Timeout was reached"), std::string::npos)
      << checked.error().text;
}

TEST_F(UpdateServiceTest, DownloadsOnlyWhatTheSignatureVouchesFor) {
  ASSERT_TRUE(start());
  const auto bytes = package();
  auto changed = bytes;
  // Flips one bit, 0x40, in the middle of the package, so the signed data no longer matches.
  changed[123456] ^= 0x40;
  const auto other_key = test_signing::make_key_pair(folder);
  ASSERT_TRUE(other_key);
  // The trusted comment holds tab-separated fields, and the version field is what the
  // signed-version rule compares with the record's 0.4.0.
  const std::string good = sign(bytes, "timestamp:1\tfile:b.msi\tversion:0.4.0");
  // The same signature with another trusted comment: its global signature no longer fits.
  const auto good_file = support::base64_decode(good);
  ASSERT_TRUE(good_file);
  std::string forged(good_file->begin(), good_file->end());
  // "version:0.4.0" is 13 characters, so exactly that field becomes "version:0.5.0". The rest of
  // the signature file stays as it was signed.
  forged.replace(forged.find("version:0.4.0"), 13, "version:0.5.0");

  struct Case {
    std::string name;
    std::vector<std::uint8_t> served;
    int status;
    std::string signature;
    std::string error;                      // empty: the bytes come back
    std::function<void()> serve = nullptr;  // set: serves /installer in place of `served`
  };
  // "prehashed" and "legacy" pass with two signature forms, and the legacy one accepts a "v"
  // before its version. Every other case breaks one link: the data, the trusted comment, the key,
  // the signed version, the encoding, the HTTP status, or the announced size or speed of the body.
  const Case cases[] = {
      {"prehashed", bytes, 200, good, ""},
      {"legacy", bytes, 200, sign(bytes, "version:v0.4.0", true), ""},
      {"changed byte", changed, 200, good, "the signature does not match the data"},
      {"changed trusted comment", bytes, 200, support::base64_encode(forged),
       "the trusted comment does not match its global signature"},
      {"another key", bytes, 200, sign(bytes, "version:0.4.0", false, other_key->secret_key),
       "the signature was made with key "},
      {"no version", bytes, 200, sign(bytes, "timestamp:1\tfile:b.msi"),
       "The update signature does not specify the version it was signed for, which "
       "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
       "`requireSignedVersion`."},
      {"another version", bytes, 200, sign(bytes, "version:0.3.11"),
       "The update was signed for version 0.3.11 but the update endpoint announced version "
       "0.4.0. The endpoint response may have been tampered with to force installing a "
       "different release."},
      {"not base64", bytes, 200, "not base64!",
       "The update signature could not be decoded: it must be the contents of the signature "
       "file as a string"},
      {"not a signature", bytes, 200, support::base64_encode("hello"),
       "invalid signature: expected four lines"},
      {"missing", {}, 404, good, "Download request failed with status: 404 Not Found"},
      {"unavailable", bytes, 503, good,
       "Download request failed with status: 503 Service Unavailable"},
      {"announced larger than any installer",
       {},
       200,
       good,
       "the response body is larger than 1 GiB",
       [&] { server.serve_claiming("/installer", (std::size_t{1} << 30) + 1); }},
      {"stalled", {}, 200, good, "Timeout was reached", [&] { server.stall("/installer"); }},
  };
  for (const auto& c : cases) {
    // Cases with a custom route set it up themselves. All others serve their bytes with their own
    // status at /installer.
    if (c.serve)
      c.serve();
    else
      server.serve("/installer", c.status, std::string(c.served.begin(), c.served.end()),
                   "application/octet-stream");
    auto record = record_for(c.signature);
    // A 1 s limit keeps the "stalled" case short.
    record.download_time_limit = 1s;
    auto downloaded = service().download_update(record);
    if (c.error.empty()) {
      ASSERT_TRUE(downloaded) << c.name << ": " << downloaded.error().text;
      // A successful download returns exactly the served bytes.
      EXPECT_TRUE(std::ranges::equal(downloaded->bytes(), bytes)) << c.name;
    } else {
      ASSERT_FALSE(downloaded) << c.name;
      EXPECT_TRUE(downloaded.error().text.starts_with(c.error))
          << c.name << ": " << downloaded.error().text;
    }
  }
  EXPECT_EQ(header(server.headers_of("/installer"), "Accept"), "application/octet-stream");
}

TEST_F(UpdateServiceTest, StartsTheWindowsInstallerPackageAndEnds) {
  ASSERT_TRUE(start());
  const auto system_root = folder / "Windows";
  const auto record = folder / "msiexec-record";
  // Places a recording program where msiexec is looked up under SYSTEMROOT. When started, it
  // writes its arguments to `record`.
  test_recorder::write_recording_program(system_root / "System32" / "msiexec.exe", record);
  setenv("SYSTEMROOT", system_root.c_str(), 1);
  const auto bytes = package();

  auto args = install_and_record(bytes, record);
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 7u);
  EXPECT_EQ((*args)[0], (system_root / "System32" / "msiexec.exe").string());
  const std::filesystem::path installer = (*args)[2];
  // LAUNCHAPPARGS packs OWN_ARGS into one value. Each argument is quoted, with inner quotes
  // escaped by a backslash. Then every quote is doubled and the whole is wrapped in one pair of
  // quotes. For example, say "hi" becomes ""say \""hi\"""".
  EXPECT_EQ(*args, (std::vector<std::string>{
                       (system_root / "System32" / "msiexec.exe").string(), "/i",
                       installer.string(), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                       R"(LAUNCHAPPARGS="""pelmor://settings/domains/a b"" ""say \""hi\""""")"}));
  expect_private_installer(installer, ".msi");
  // The file handed to msiexec holds exactly the installed bytes.
  EXPECT_TRUE(bytes_of(test_signing::read_file(installer)) == bytes);
}

TEST_F(UpdateServiceTest, StartsAnExecutableFromAnArchiveAndEnds) {
  ASSERT_TRUE(start());
  const auto record = folder / "exe-record";
  // The archive holds two .exe entries, and one of them has a name that climbs out of its folder.
  // Only bin/setup.exe may run, and nothing may be written outside the installer's folder.
  const auto zip =
      test::make_zip({{"../escape.exe", test_recorder::recorder_script(folder / "escaped")},
                      {"docs/readme.txt", "r"},
                      {"bin/setup.exe", test_recorder::recorder_script(record)}});

  auto args = install_and_record(zip, record);
  ASSERT_TRUE(args);
  ASSERT_FALSE(args->empty());
  const std::filesystem::path installer = (*args)[0];
  expect_private_installer(installer, ".exe");
  // Unlike msiexec, the executable gets OWN_ARGS as separate arguments after its fixed switches.
  std::vector<std::string> expected = {installer.string(), "/P", "/UPDATE", "/R", "/ARGS"};
  expected.insert(expected.end(), OWN_ARGS.begin(), OWN_ARGS.end());
  EXPECT_EQ(*args, expected);
  // Nothing was written outside the installer's folder.
  EXPECT_FALSE(std::filesystem::exists(folder / "escape.exe"));
  EXPECT_FALSE(std::filesystem::exists(folder / "tmp" / "escape.exe"));
  EXPECT_FALSE(std::filesystem::exists(folder / "escaped"));
}

TEST_F(UpdateServiceTest, AFailedStartKeepsTheApplicationRunning) {
  ASSERT_TRUE(start());
  // Points SYSTEMROOT at a folder that has no msiexec, so starting the installer fails.
  setenv("SYSTEMROOT", (folder / "NoWindows").c_str(), 1);
  auto installed = service().install_update(record_for(""), package());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, "cannot start the installer " +
                                        (folder / "NoWindows/System32/msiexec.exe").string() +
                                        ": No such file or directory (os error 2)");
  // No exit code is set and the app has not ended, so the failure is returned rather than ending
  // the app.
  EXPECT_FALSE(driver->exit_code());
  EXPECT_FALSE(driver->ended());
  // The installer's folder does not outlive the failure.
  EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));
  // Queued work runs too, and the app must still not end (checked below).
  driver->run_until_idle();

  // Bytes that are neither the package header nor an archive are refused by their format.
  auto refused = service().install_update(record_for(""), bytes_of("plain text"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "invalid updater binary format");
  // One archive has no installer for this target. The other declares 2^50 bytes for its .msi
  // entry, which is refused against the 1 GiB cap.
  const std::pair<std::vector<std::uint8_t>, std::string> refused_archives[] = {
      {test::make_zip({{"a.txt", "a"}}), "binary for the current target not found in the archive"},
      {test::make_zip_declaring("a.msi", "MZ", std::uint64_t{1} << 50),
       "the installer in the update archive is larger than 1 GiB"},
  };
  for (const auto& [zip, error] : refused_archives) {
    auto refused_archive = service().install_update(record_for(""), zip);
    ASSERT_FALSE(refused_archive) << error;
    EXPECT_EQ(refused_archive.error().text, error);
  }
  EXPECT_FALSE(driver->ended());
}

TEST_F(UpdateServiceTest, RefusesEndpointsAndSettingsItCannotUseSafely) {
  const std::pair<std::string, std::string> endpoints[] = {
      {"https://updates.example.com/desktop/latest.json", ""},
      // Plain HTTP only where nothing travels over a network.
      {"http://127.0.0.1:8000/latest.json", ""},
      {"http://[::1]:8000/latest.json", ""},
      {"http://localhost/latest.json", ""},
      {"http://updates.example.com/desktop/latest.json",
       "the update endpoint must be an https URL: "
       "\"http://updates.example.com/desktop/latest.json\""},
      {"http://127.0.0.2/latest.json",
       "the update endpoint must be an https URL: \"http://127.0.0.2/latest.json\""},
      {"http://localhost.example.com/latest.json",
       "the update endpoint must be an https URL: \"http://localhost.example.com/latest.json\""},
      {"ftp://127.0.0.1/latest.json",
       "the update endpoint must be an https URL: \"ftp://127.0.0.1/latest.json\""},
      {"updates.example.com/latest.json",
       "invalid update endpoint \"updates.example.com/latest.json\": "},
      {"https://exa mple.com/", "invalid update endpoint \"https://exa mple.com/\": "},
  };
  for (const auto& [endpoint, error] : endpoints) {
    // The app starts with any endpoint. Endpoints are refused when a checker is created.
    ASSERT_TRUE(start(settings(endpoint))) << endpoint << ": " << start_error;
    auto checker = service().new_update_checker(30s);
    if (error.empty()) {
      EXPECT_TRUE(checker) << endpoint << ": " << checker.error().text;
    } else {
      ASSERT_FALSE(checker) << endpoint;
      EXPECT_TRUE(checker.error().text.starts_with(error)) << checker.error().text;
    }
    // Drops the app so that the next start() builds a fresh one.
    driver.reset();
  }

  // Unlike endpoints, a missing or unparsable version fails the app's start. "0.3" is refused for
  // lacking a third number.
  const std::pair<std::optional<std::string>, std::string> versions[] = {
      {std::nullopt, "the application has no version to compare updates with"},
      {"0.3", "the application's version: invalid version \"0.3\""},
      {"", "the application's version: invalid version \"\""},
  };
  for (const auto& [version, error] : versions) {
    ASSERT_FALSE(start(std::nullopt, version)) << error;
    EXPECT_TRUE(start_error.starts_with("service updater failed to set up: " + error))
        << start_error;
  }

  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"no endpoints", [](auto& s) { s["endpoints"] = nlohmann::json::array(); },
       "\"endpoints\" must be a non-empty array of URLs"},
      {"no key", [](auto& s) { s.erase("pubkey"); }, "\"pubkey\" must be a string"},
      {"quiet mode", [](auto& s) { s["windows"]["installMode"] = "quiet"; },
       "\"windows\" \"installMode\" must be \"passive\""},
      {"flag", [](auto& s) { s["requireSignedVersion"] = "yes"; },
       "\"requireSignedVersion\" must be true or false"},
  };
  for (const auto& c : cases) {
    // Starts from a valid config and changes only the one field that the case names.
    auto changed = settings(server.url("/desktop/latest.json"));
    c.change(changed);
    ASSERT_FALSE(start(changed)) << c.name;
    // Settings errors are compared exactly, behind the plugin and settings prefixes.
    EXPECT_EQ(start_error, "service updater failed to set up: settings \"updater\": " + c.error)
        << c.name;
  }
}

// A bad public key does not stop the app from starting. It makes every download and signature
// check fail instead.
TEST_F(UpdateServiceTest, AKeyThatCannotBeReadRefusesEveryDownload) {
  const auto bytes = package();
  // A signature from the test secret key that is valid for `bytes`, so only the configured key can
  // make the download fail.
  const std::string signature = sign(bytes, "version:0.4.0");
  server.serve("/installer", 200, std::string(bytes.begin(), bytes.end()),
               "application/octet-stream");
  // Three bad keys: text that is not base64, a file with only its comment line, and a file whose
  // key line is too short.
  const std::pair<std::string, std::string> keys[] = {
      {"not base64!", "the configured update public key is not base64"},
      {support::base64_encode("untrusted comment: no key\n"), "invalid public key"},
      {support::base64_encode("untrusted comment: k\nRWQshort\n"), "invalid public key"},
  };
  for (const auto& [key, error] : keys) {
    auto updater = settings(server.url("/desktop/latest.json"));
    updater["pubkey"] = key;
    ASSERT_TRUE(start(updater)) << start_error;
    auto downloaded = service().download_update(record_for(signature));
    ASSERT_FALSE(downloaded) << key;
    EXPECT_TRUE(downloaded.error().text.starts_with(error))
        << key << ": " << downloaded.error().text;
    // The direct signature check fails as well as the download.
    EXPECT_FALSE(service().verify_update_signature(record_for(signature), bytes)) << key;
    driver.reset();
  }
}

}  // namespace
}  // namespace framework
