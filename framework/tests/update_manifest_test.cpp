/*
 * Checks reading an update manifest from JSON and choosing a release from it for version 0.3.10 on
 * the Windows x86_64 platform keys. read_update_manifest either gives a manifest or an error whose
 * text names the faulty field, and choose_update then gives an error, an empty optional for no
 * update, or an UpdateRecord with the download URL and signature. The tests match error texts by
 * prefix where a parser's detail follows. rfc3339_error is checked on its own: it gives nothing
 * for a valid timestamp and otherwise a message with a 1-based position.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/update_manifest.hpp"

namespace framework {
namespace {

// The installed version that every choice is compared against; records report it as "0.3.10".
const support::Version CURRENT{0, 3, 10, {}, {}};

// A manifest with `version` and downloads under the given platform keys, each URL naming its key.
std::string manifest_with(std::string version, std::vector<std::string> keys) {
  std::string platforms;
  for (const auto& key : keys) {
    if (!platforms.empty()) platforms += ',';
    platforms += "\"" + key + "\":{\"url\":\"https://dl.example.com/" + key +
                 "\",\"signature\":\"sig-" + key + "\"}";
  }
  // The fixed notes "n" and pub_date are what the end of the first test expects on the chosen
  // record.
  return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T08:30:00Z",)" +
         R"("platforms":{)" + platforms + "}}";
}

TEST(UpdateManifest, ChoosesANewerReleaseForThisPlatform) {
  const std::string msi = "windows-x86_64-msi", plain = "windows-x86_64";
  struct Case {
    std::string body;
    std::optional<std::string> version;  // none: no update
    std::string url;
  };
  // Equal, older and pre-release versions of 0.3.10 give no update, and "v0.3.10" reads as 0.3.10;
  // build metadata counts as newer and is kept in the record's text; the msi key wins over the
  // plain one whatever its place in the object; a manifest without platforms uses its top-level
  // url and signature.
  const Case cases[] = {
      {manifest_with("0.3.10", {msi}), std::nullopt, ""},
      {manifest_with("0.3.9", {msi}), std::nullopt, ""},
      {manifest_with("0.2.99", {msi}), std::nullopt, ""},
      {manifest_with("0.3.10-rc.1", {msi}), std::nullopt, ""},
      {manifest_with("v0.3.10", {msi}), std::nullopt, ""},
      {manifest_with("0.3.10+build.7", {msi}), "0.3.10+build.7", "https://dl.example.com/" + msi},
      {manifest_with("0.3.11", {msi, plain}), "0.3.11", "https://dl.example.com/" + msi},
      {manifest_with("vv1.0.0", {plain, msi}), "1.0.0", "https://dl.example.com/" + msi},
      {manifest_with("0.4.0", {plain, "linux-x86_64"}), "0.4.0", "https://dl.example.com/" + plain},
      {R"({"version":"0.4.0","url":"https://dl.example.com/one.msi","signature":"s"})", "0.4.0",
       "https://dl.example.com/one.msi"},
      // An older release needs no download of this platform.
      {manifest_with("0.3.0", {"linux-x86_64"}), std::nullopt, ""},
      // Other platforms' entries are not this build's to judge.
      {R"({"version":"0.4.0","platforms":{"windows-x86_64-msi":{"url":"https://dl.example.com/windows-x86_64-msi","signature":"sig-windows-x86_64-msi"},"zz":{"url":"not a url","signature":"s"}}})",
       "0.4.0", "https://dl.example.com/" + msi},
  };
  // Each case passes two checks: the manifest must read, and the choice must succeed, whether or
  // not it finds an update.
  for (const auto& c : cases) {
    auto manifest = read_update_manifest(c.body);
    ASSERT_TRUE(manifest) << c.body << ": " << manifest.error().text;
    auto chosen = choose_update(*manifest, CURRENT);
    ASSERT_TRUE(chosen) << c.body << ": " << chosen.error().text;
    ASSERT_EQ(chosen->has_value(), c.version.has_value()) << c.body;
    if (!c.version) continue;
    const UpdateRecord& record = **chosen;
    EXPECT_EQ(record.version, *c.version);
    EXPECT_EQ(record.current_version, "0.3.10");
    EXPECT_EQ(record.download_url, c.url);
    // Flat manifests carry signature "s"; otherwise the signature is "sig-" plus the last URL
    // segment, so ".../windows-x86_64-msi" expects "sig-windows-x86_64-msi".
    EXPECT_EQ(record.signature, c.body.find("platforms") == std::string::npos
                                    ? "s"
                                    : "sig-" + c.url.substr(c.url.rfind('/') + 1));
  }

  auto full = read_update_manifest(manifest_with("0.4.0", {msi}));
  ASSERT_TRUE(full);
  auto record = choose_update(*full, CURRENT);
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->notes, "n");
  EXPECT_EQ((*record)->pub_date, "2026-12-01T08:30:00Z");
}

// A newer release with no entry under either Windows key fails, as does one whose Windows entry
// has a bad URL even though the Linux entry is valid.
TEST(UpdateManifest, NoUsableEntryForThisPlatformFailsTheCheck) {
  const std::pair<std::string, std::string> cases[] = {
      {manifest_with("0.4.0", {"linux-x86_64", "windows-aarch64"}),
       "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were "
       "found in the response `platforms` object"},
      {R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"not a url","signature":"s"},"linux-x86_64":{"url":"https://dl.example.com/l","signature":"s"}}})",
       "invalid value for `url`: "},
  };
  for (const auto& [body, error] : cases) {
    auto manifest = read_update_manifest(body);
    ASSERT_TRUE(manifest) << body << ": " << manifest.error().text;
    auto chosen = choose_update(*manifest, CURRENT);
    ASSERT_FALSE(chosen) << body;
    EXPECT_TRUE(chosen.error().text.starts_with(error))
        << body << "\n  gave: " << chosen.error().text;
  }
}

// read_update_manifest already rejects these, so choose_update is never reached: non-JSON text,
// trailing text, arrays in place of objects, missing or mistyped fields, a two-part version, a
// relative URL and a pub_date that fails the RFC 3339 check.
TEST(UpdateManifest, RefusesMalformedManifestsWithTheirMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"<html>502</html>", "error decoding response body: "},
      {"", "error decoding response body: "},
      {R"({"version":"0.4.0"} x)", "error decoding response body: trailing characters"},
      {"[]", "invalid type: array, expected struct UpdateManifest at line 1 column 1"},
      {R"(["0.4.0",null,null,{"windows-x86_64-msi":{"url":"https://a.example/x","signature":"s"}},null,null])",
       "invalid type: array, expected struct UpdateManifest at line 1 column 1"},
      {R"({"version":"0.4.0","platforms":{"windows-x86_64":["https://a.example/x","SIG"]}})",
       "field `platforms`: key `windows-x86_64`: invalid type: array, expected struct "
       "PlatformEntry"},
      {R"({"url":"https://a.example/x","signature":"s"})",
       "missing field `version` in struct UpdateManifest"},
      {R"({"version":4,"url":"https://a.example/x","signature":"s"})",
       "field `version`: invalid type: number, expected a string"},
      {R"({"version":"0.4","url":"https://a.example/x","signature":"s"})",
       "invalid value for `version`: invalid version \"0.4\""},
      {R"({"version":"0.4.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"0.4.0","url":"https://a.example/x"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.4.0","url":"/relative","signature":"s"})", "invalid value for `url`: "},
      {R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"https://a.example/x"}}})",
       "field `platforms`: key `windows-x86_64`: missing field `signature`"},
      {R"({"version":"0.4.0","platforms":[]})", "field `platforms`: invalid type: array"},
      {R"({"version":"0.4.0","pub_date":"2026-13-01T00:00:00Z","url":"https://a.example/x","signature":"s"})",
       "invalid value for `pub_date`: month out of range"},
      {R"({"version":"0.4.0","pub_date":"yesterday","url":"https://a.example/x","signature":"s"})",
       "invalid value for `pub_date`: expected a four-digit year at position 1"},
  };
  for (const auto& [body, message] : cases) {
    auto manifest = read_update_manifest(body);
    ASSERT_FALSE(manifest) << body;
    EXPECT_TRUE(manifest.error().text.starts_with(message))
        << body << "\n  gave: " << manifest.error().text;
  }
}

// Lower-case t and z, fractions, offsets and a leap second of 60 are accepted. February 29 holds
// in 2024 and 2000 but not in 2025 or 1900, since a century year must divide by 400. Positions are
// 1-based: in "2026-12-17T10:00:00" the missing offset is reported at 20, one past the last
// character.
TEST(Rfc3339, AcceptsDatesAndTimesAndSaysWhatIsWrong) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"2026-12-17T10:00:00Z", std::nullopt},
      {"2026-12-17t10:00:00z", std::nullopt},
      {"2026-12-17T10:00:00.123456+05:30", std::nullopt},
      {"2024-02-29T23:59:60-00:00", std::nullopt},
      {"2025-02-29T00:00:00Z", "day out of range"},
      {"1900-02-29T00:00:00Z", "day out of range"},
      {"2000-02-29T00:00:00Z", std::nullopt},
      {"2026-04-31T00:00:00Z", "day out of range"},
      {"2026-00-10T00:00:00Z", "month out of range"},
      {"2026-12-17T24:00:00Z", "hour out of range"},
      {"2026-12-17T10:60:00Z", "minute out of range"},
      {"2026-12-17T10:00:61Z", "second out of range"},
      {"2026-12-17T10:00:00+24:00", "offset hour out of range"},
      {"2026-12-17 10:00:00Z", "expected \"T\" between date and time at position 11"},
      {"2026-12-17T10:00:00",
       "expected \"Z\" or a numeric offset such as \"+01:00\" at position 20"},
      {"2026-12-17T10:00:00.Z", "expected a digit after the decimal point at position 21"},
      {"2026-12-17", "expected \"T\" between date and time at position 11"},
      {"2026-12-17T10:00:00Z ", "unexpected text after the date and time at position 21"},
      {"2026-1-17T10:00:00Z", "expected a two-digit month at position 6"},
      {"", "expected a four-digit year at position 1"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(rfc3339_error(text), error) << text;
}

}  // namespace
}  // namespace framework
