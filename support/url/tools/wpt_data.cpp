#include "wpt_data.hpp"

#include <fstream>
#include <sstream>

namespace support::wpt {

std::string replace_lone_surrogates(const std::string& text) {
  auto unit_at = [&text](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stol(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out.push_back(c);
      continue;
    }
    const long unit = unit_at(i);
    if (unit < 0) {  // another escape: copied whole
      out.append(text, i, 2);
      ++i;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long next = unit_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
        continue;
      }
      out.append("\\uFFFD");
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append("\\uFFFD");
    } else {
      out.append(text, i, 6);
    }
    i += 5;
  }
  return out;
}

std::expected<nlohmann::json, std::string> read_cases(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("cannot read " + path);
  std::stringstream text;
  text << file.rdbuf();
  nlohmann::json cases = nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
  if (cases.is_discarded() || !cases.is_array()) {
    return std::unexpected(path + " is not a JSON array");
  }
  return cases;
}

}  // namespace support::wpt
