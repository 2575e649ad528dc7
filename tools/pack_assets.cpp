// Packs the local pages into C++ source: every file as one Brotli stream under its store key,
// the hash sources of the scripts, the HTML pages, and texts that the program also needs as they
// are. Usage:
//   pack_assets --output FILE [--hash-order KEY,KEY,...] [--text NAME=KEY]...
//               [--text-file NAME=PATH]... [--file KEY=PATH]... [--crlf KEY=PATH]...
// --file stores a file's bytes as they are; --crlf first gives every line a CR LF end;
// --text-file compiles a file in as a text only, without storing it as a local page. Scripts
// named in --hash-order come first in the hash list, in that order; any other script follows in
// key order.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <support/brotli.hpp>

#include "brotli_compress.hpp"
#include "script_hash.hpp"
#include "store_source.hpp"

namespace {

struct Options {
  std::string output;
  std::vector<std::string> hash_order;
  std::vector<std::pair<std::string, std::string>> texts;  // name, key
  std::map<std::string, std::string> files;                // key -> bytes
  std::vector<tools::PlainText> file_texts;                // texts that are not stored files
};

int fail(const std::string& message) {
  std::fprintf(stderr, "pack_assets: %s\n", message.c_str());
  return 1;
}

bool read_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::vector<std::string> split(std::string_view list, char separator) {
  std::vector<std::string> parts;
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(separator), list.size());
    if (end > 0) parts.emplace_back(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return parts;
}

// Reads the command line; an error text when it is malformed or a file cannot be read.
std::string parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return "missing value after " + std::string(flag);
    const std::string value = argv[i + 1];
    const std::size_t equals = value.find('=');
    if (flag == "--output") {
      options.output = value;
    } else if (flag == "--hash-order") {
      options.hash_order = split(value, ',');
    } else if (equals == std::string::npos || equals == 0) {
      return "expected NAME=VALUE after " + std::string(flag) + ", got " + value;
    } else if (flag == "--text") {
      options.texts.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (flag == "--text-file") {
      const std::string path = value.substr(equals + 1);
      std::string bytes;
      if (!read_file(path, bytes)) return "cannot read " + path;
      options.file_texts.push_back({value.substr(0, equals), std::move(bytes)});
    } else if (flag == "--file" || flag == "--crlf") {
      const std::string key = value.substr(0, equals);
      const std::string path = value.substr(equals + 1);
      if (!key.starts_with('/')) return "store key " + key + " does not start with /";
      std::string bytes;
      if (!read_file(path, bytes)) return "cannot read " + path;
      if (!options.files.emplace(key, flag == "--crlf" ? with_crlf(bytes) : bytes).second)
        return "store key " + key + " given twice";
    } else {
      return "unknown option " + std::string(flag);
    }
  }
  if (options.output.empty()) return "no --output given";
  return "";
}

std::vector<std::string> script_hashes(const Options& options) {
  std::vector<std::string> ordered;
  for (const auto& key : options.hash_order)
    if (options.files.contains(key)) ordered.push_back(key);
  for (const auto& [key, bytes] : options.files)
    if (key.ends_with(".js") && std::ranges::find(ordered, key) == ordered.end())
      ordered.push_back(key);
  std::vector<std::string> hashes;
  for (const auto& key : ordered)
    hashes.push_back(tools::script_hash_source(options.files.at(key)));
  return hashes;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto error = parse(argc, argv, options); !error.empty()) return fail(error);

  tools::PackedStore store;
  for (const auto& [key, bytes] : options.files) {
    auto stream = tools::brotli_compress(bytes);
    if (!stream) return fail(key + ": " + stream.error());
    // The program trusts its streams; a stream that does not decode to the file stops the build.
    auto decoded = support::brotli_decode(*stream);
    if (!decoded || *decoded != bytes)
      return fail(key + ": the stream does not decode to the file");
    store.files.push_back({key, std::move(*stream)});
    if (key.ends_with(".html")) store.pages.push_back(key);
  }
  store.script_hashes = script_hashes(options);
  for (const auto& [name, key] : options.texts) {
    auto file = options.files.find(key);
    if (file == options.files.end()) return fail("text " + name + ": no stored file " + key);
    store.texts.push_back({name, file->second});
  }
  for (auto& text : options.file_texts) store.texts.push_back(std::move(text));

  const std::string source = tools::store_source(store);
  std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
  out << source;
  out.close();
  if (!out) return fail("cannot write " + options.output);
  return 0;
}
