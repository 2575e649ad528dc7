/*
 * Checks the store of local pages from pelmor::local_page_store against the frontend directory and
 * font files on disk. It also checks the security policy strings and how
 * framework::serve_local_page answers requests. Helpers read files as raw bytes, drop carriage
 * returns and read a key back out of the store, and they fail the current test when a file or key
 * is missing. Each test builds its own store, so the tests share no state. The paths on disk come
 * from build-time macros.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include <support/base64.hpp>
#include <support/sha256.hpp>

#include "config/app_origin.hpp"
#include "config/csp.hpp"
#include "config/local_pages.hpp"

namespace {

// Reads in binary mode so that CR LF pairs survive and compare byte for byte. A missing file
// records a failure and yields an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drops every CR, so CR LF becomes LF. Both the script hashes and the comparison with the package
// licence are taken over this form.
std::string without_cr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// store.read gives the bytes as served, which are smaller than the Brotli-compressed stored_files
// entry for the font. A missing key fails the test and yields an empty string, so later
// comparisons still report.
std::string stored(const framework::AssetStore& store, std::string_view key) {
  auto bytes = store.read(key);
  EXPECT_TRUE(bytes.has_value()) << key;
  return bytes.value_or("");
}

TEST(LocalPageStore, HoldsEveryFrontendFileAndTheFontAsTheyAre) {
  const auto store = pelmor::local_page_store();
  std::set<std::string> expected = {"/fonts/geist-latin-wght-normal.woff2",
                                    "/fonts/GEIST-LICENSE.txt"};
  const std::filesystem::path frontend = PELMOR_FRONTEND_DIR;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(frontend)) {
    if (!entry.is_regular_file()) continue;
    // A key is the path under the frontend directory with forward slashes and a leading slash,
    // e.g. frontend/css/app.css becomes "/css/app.css".
    const std::string key = "/" + entry.path().lexically_relative(frontend).generic_string();
    expected.insert(key);
    // The About page is stored with the maker's settings filled in.
    const std::filesystem::path source = key == "/about.html" ? PELMOR_ABOUT_PAGE : entry.path();
    EXPECT_EQ(stored(store, key), read_file(source)) << key;
  }
  std::set<std::string> keys;
  for (const auto& [key, stream] : store.stored_files) keys.insert(key);
  // Set equality means the store misses no frontend file and holds nothing beyond them and the two
  // font entries.
  EXPECT_EQ(keys, expected);

  const std::string font = read_file(PELMOR_GEIST_FONT);
  EXPECT_EQ(stored(store, "/fonts/geist-latin-wght-normal.woff2"), font);
  // An already compressed file still goes through Brotli, and barely grows.
  EXPECT_GT(store.stored_files.at("/fonts/geist-latin-wght-normal.woff2").size(), font.size());

  // The licence is the package's text with every line ending in CR LF.
  const std::string licence = stored(store, "/fonts/GEIST-LICENSE.txt");
  EXPECT_EQ(without_cr(licence), without_cr(read_file(PELMOR_GEIST_LICENCE)));
  // Matching CR and LF counts show the line ends were converted, and the absence of "\r\r" shows
  // no line end gained a second CR.
  EXPECT_EQ(std::ranges::count(licence, '\n'), std::ranges::count(licence, '\r'));
  EXPECT_EQ(licence.find("\r\r"), std::string::npos);
}

TEST(LocalPageStore, KeepsTheLineEndsThePagesAreHashedWith) {
  const auto store = pelmor::local_page_store();
  for (const auto& [key, stream] : store.stored_files) {
    const std::string bytes = stored(store, key);
    const auto lf = std::ranges::count(bytes, '\n');
    const auto cr = std::ranges::count(bytes, '\r');
    // Scripts and stylesheets are stored with CR LF and pages with LF; other files are not checked
    // here.
    if (key.ends_with(".js") || key.ends_with(".css")) {
      EXPECT_EQ(cr, lf) << key << " should have CR LF line ends";
    } else if (key.ends_with(".html")) {
      EXPECT_EQ(cr, 0) << key << " should have LF line ends";
    }
  }
}

TEST(LocalPageStore, HashesTheScriptsInTheirFixedOrder) {
  const auto store = pelmor::local_page_store();
  // The same hash as the engine computes: the file with CR LF folded to LF. The store takes
  // about.js and dialog.js in when they exist; they come first.
  std::vector<std::string> expected;
  // Only scripts present in the store are expected, in this list's order, so a store without
  // dialog.js or about.js expects a shorter script_hashes.
  for (std::string_view key : {"/dialog.js", "/about.js", "/index.js", "/splash.js"})
    if (store.contains(key)) expected.push_back(std::string(key));
  ASSERT_EQ(store.script_hashes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The hash is taken over the source with every CR removed, not over the stored CR LF bytes,
    // e.g. a file stored as "a\r\n" is hashed as "a\n".
    const std::string lf = without_cr(read_file(PELMOR_FRONTEND_DIR + expected[i]));
    // Each entry is a CSP source expression: the base64 SHA-256 digest wrapped as 'sha256-...' in
    // single quotes.
    EXPECT_EQ(store.script_hashes[i],
              "'sha256-" + support::base64_encode(support::sha256(lf)) + "'")
        << expected[i];
  }
  // Each page has an entry, and none adds a hash of its own.
  for (const auto& [key, stream] : store.stored_files)
    if (key.ends_with(".html")) {
      // at throws, and so fails the test, when a page has no entry.
      EXPECT_EQ(store.page_hashes.at(key), std::vector<std::string>{});
    }
}

TEST(LocalPageStore, CompilesTheLoadingScreenInFromTheSameFiles) {
  const auto store = pelmor::local_page_store();
  // The compiled-in splash strings must match the stored files byte for byte, line ends included.
  EXPECT_EQ(pelmor::SPLASH_SCRIPT, stored(store, "/splash.js"));
  EXPECT_EQ(pelmor::SPLASH_CSS, stored(store, "/splash.css"));
}

TEST(SecurityPolicy, ListsTheDirectivesForTheOrigin) {
  const auto policy = pelmor::make_security_policy("https://app.example.com");
  // Scripts, styles, images and fonts load only from the page's own origin, requests go only to
  // the given origin, and framing is forbidden.
  EXPECT_EQ(policy.csp,
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
            "font-src 'self'; connect-src https://app.example.com; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
  // The development policy adds inline scripts and styles and loopback HTTP and WebSocket on any
  // port, and drops frame-ancestors.
  EXPECT_EQ(policy.dev_csp,
            "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' "
            "'unsafe-inline'; img-src 'self'; font-src 'self'; connect-src "
            "https://app.example.com http://127.0.0.1:* ws://127.0.0.1:*; base-uri 'none'; "
            "form-action 'none'");
}

TEST(StartPage, ConnectsToTheShellsOrigin) {
  const std::string script = stored(pelmor::local_page_store(), "/index.js");
  // The capture runs up to the next double quote, so it takes the origin as written between the
  // quotes.
  const std::regex declaration(R"re(const APP_ORIGIN = "([^"]*)";)re");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(script, match, declaration));
  EXPECT_EQ(match[1].str(), pelmor::APP_ORIGIN);
  EXPECT_NE(script.find("const target = APP_ORIGIN + \"/\";"), std::string::npos);
}

TEST(StartPage, IsServedWithThePolicyAndTheScriptHashes) {
  const auto store = pelmor::local_page_store();
  const auto policy = pelmor::make_security_policy(pelmor::APP_ORIGIN);
  // The served header should extend script-src 'self' with every hash, in store order, separated
  // by spaces.
  std::string script_src = "script-src 'self'";
  for (const auto& hash : store.script_hashes) script_src += " " + hash;

  // These cover an empty path, a directory, a trailing slash and a file not in the store, and each
  // is answered with the start page.
  for (std::string_view request : {"", "/", "/index", "/index.html/", "/fonts/", "/missing.js"}) {
    const auto response = framework::serve_local_page(store, policy.csp, request);
    EXPECT_EQ(response.body, stored(store, "/index.html")) << request;
    ASSERT_EQ(response.headers.size(), 1u) << request;
    const std::string& header = response.headers[0].second;
    // Requiring ";" right after the last hash shows that no other source follows it.
    EXPECT_NE(header.find(script_src + ";"), std::string::npos) << header;
    EXPECT_NE(header.find("; connect-src " + std::string(pelmor::APP_ORIGIN) + ";"),
              std::string::npos)
        << header;
    // The release policy is the one served, so nothing inline is permitted.
    EXPECT_EQ(header.find("unsafe-inline"), std::string::npos) << header;
  }
  // Stored files that are not the start page come back with no policy header.
  for (std::string_view request : {"/index.css", "/splash.js", "/fonts/GEIST-LICENSE.txt"})
    EXPECT_TRUE(framework::serve_local_page(store, policy.csp, request).headers.empty()) << request;
}

}  // namespace
