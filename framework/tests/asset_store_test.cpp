/*
 * Checks how an AssetStore of Brotli-compressed files answers page requests through
 * serve_local_page. stored_stream builds each compressed stream by hand as one uncompressed
 * meta-block, and the fixture stores one such stream per path, with a body that names its own path
 * so every response shows which file was served. The cases cover turning a request path into a
 * stored file, falling back to /index.html, adding script hash sources to the
 * Content-Security-Policy of HTML responses, and the errors for absent or damaged streams.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/asset_store.hpp"

namespace {

// A valid Brotli stream holding `bytes` in one uncompressed meta-block (RFC 7932, section 9.2),
// so the fixture needs no encoder. At most 65536 bytes.
std::vector<std::uint8_t> stored_stream(std::string_view bytes) {
  // Packs bits lowest first; `used` counts the bits already filled in the last byte, and starting
  // it at 8 makes the first bit open a new byte. For example, put(5, 3) writes the bits 1, 0, 1
  // into the next three free positions.
  std::vector<std::uint8_t> out;
  int used = 8;
  auto put = [&](unsigned value, int count) {
    for (int i = 0; i < count; ++i, ++used) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      out.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << used);
    }
  };
  put(0, 1);  // WBITS: a 16-bit window
  // For empty input the meta-block is left out, and the stream is only the window bits and the
  // final empty block.
  if (!bytes.empty()) {
    put(0, 1);                                         // ISLAST
    put(0, 2);                                         // MNIBBLES: four
    // MLEN - 1 has 16 bits, which is where the 65536-byte limit comes from.
    put(static_cast<unsigned>(bytes.size() - 1), 16);  // MLEN - 1
    put(1, 1);                                         // ISUNCOMPRESSED
    // Uncompressed data starts on a byte boundary, so the bytes are appended whole with the rest
    // of the current byte left zero, and `used` is reset so the next bit opens a fresh byte.
    for (char c : bytes) out.push_back(static_cast<std::uint8_t>(c));
    used = 8;
  }
  put(1, 1);  // ISLAST
  put(1, 1);  // ISLASTEMPTY
  return out;
}

constexpr std::string_view policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src https://example.test";

class AssetStoreTest : public testing::Test {
 protected:
  // Each stored body is "body of " followed by its path, so a response body names the file that
  // answered.
  AssetStoreTest() {
    for (std::string_view path : {"/index.html", "/about.html", "/about.css", "/icon.png",
                                  "/guide/index.html", "/my page.html", "/notes.txt"}) {
      streams_.push_back(stored_stream(std::string("body of ") + std::string(path)));
      store_.stored_files.emplace(path, streams_.back());
    }
    store_.script_hashes = {"'sha256-one'", "'sha256-two'"};
    // /about.html has one hash of its own; /index.html has an entry with an empty list, which adds
    // nothing.
    store_.page_hashes = {{"/about.html", {"'sha256-page'"}}, {"/index.html", {}}};
  }

  framework::AssetStore store_;

 private:
  // The store keeps spans into these; moving an inner vector keeps its buffer.
  std::vector<std::vector<std::uint8_t>> streams_;
};

TEST_F(AssetStoreTest, AnswersEveryRequestPathWithTheFileItNames) {
  // The cases cover an added leading slash, one trailing slash removed, ".html" appended, a
  // directory answered by its index.html, and percent-decoding; anything that names no stored
  // file, including "..", an encoded "..", a NUL or a bad escape, gets the start page.
  const std::pair<std::string, std::string> cases[] = {
      {"/about.html", "/about.html"},
      {"about.html", "/about.html"},
      {"/about.html/", "/about.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/about.css", "/about.css"},
      {"/%61bout.html", "/about.html"},
      {"/my%20page", "/my page.html"},
      // Everything else gets the start page.
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/missing.js", "/index.html"},
      {"/about.css//", "/index.html"},  // only one trailing "/" goes
      {"/guide/x/../index.html", "/index.html"},
      {"/%2e%2e/about.html", "/index.html"},
      {"/about.html%00", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const auto& [request, file] : cases)
    EXPECT_EQ(framework::serve_local_page(store_, policy, request).body, "body of " + file)
        << request;
}

TEST_F(AssetStoreTest, GivesHtmlPagesThePolicyWithTheirHashSources) {
  const std::string with_shared =
      "default-src 'none'; script-src 'self' 'sha256-one' 'sha256-two'; "
      "style-src 'self'; connect-src https://example.test";
  const std::string with_page =
      "default-src 'none'; script-src 'self' 'sha256-one' 'sha256-two' 'sha256-page'; "
      "style-src 'self'; connect-src https://example.test";
  struct Case {
    std::string request;
    std::string mime_type;
    std::string policy;  // empty: no policy header
  };
  // The shared hashes follow 'self' in script-src and the page's own hashes follow them;
  // /missing.js falls back to the start page, so its response is HTML with a policy, while the
  // other file types get no header.
  const Case cases[] = {
      {"/", "text/html", with_shared},
      {"/about", "text/html", with_page},
      {"/guide/", "text/html", with_shared},  // no entry in page_hashes
      {"/missing.js", "text/html", with_shared},
      {"/about.css", "text/css", ""},
      {"/icon.png", "image/png", ""},
      {"/notes.txt", "text/plain", ""},
  };
  for (const auto& c : cases) {
    const auto response = framework::serve_local_page(store_, policy, c.request);
    EXPECT_EQ(response.mime_type, c.mime_type) << c.request;
    if (c.policy.empty()) {
      EXPECT_TRUE(response.headers.empty()) << c.request;
    } else {
      ASSERT_EQ(response.headers.size(), 1u) << c.request;
      EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
      EXPECT_EQ(response.headers[0].second, c.policy) << c.request;
    }
  }
}

TEST_F(AssetStoreTest, LeavesAPolicyWithoutScriptSrcAsItIs) {
  // With no script-src directive there is nowhere to put the hashes, so the policy goes out
  // unchanged.
  const auto response = framework::serve_local_page(store_, "default-src 'self'", "/");
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers[0].second, "default-src 'self'");
}

TEST(AssetStore, ReportsMissingAndDamagedFiles) {
  static const std::uint8_t damaged[] = {0xff, 0xff, 0xff};
  framework::AssetStore store;
  // The three 0xff bytes are stored as the stream for /index.html, so reading it has to fail while
  // decoding.
  store.stored_files.emplace("/index.html", damaged);

  auto missing = store.read("/about.html");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "no stored file /about.html");
  auto broken = store.read("/index.html");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().text.starts_with("stored file /index.html: damaged Brotli stream"))
      << broken.error().text;
  // A damaged page is answered empty rather than with some other file.
  EXPECT_EQ(framework::serve_local_page(store, "", "/").body, "");
}

}  // namespace
