#pragma once

// Reading the Web Platform Tests URL data files.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace support::wpt {

// The data is written for JavaScript strings, where a lone surrogate escape is allowed and becomes
// U+FFFD once the string reaches the URL parser; JSON readers refuse it, so it is replaced first.
std::string replace_lone_surrogates(const std::string& json_text);

// Reads a data file: a JSON array of test objects and comment strings.
std::expected<nlohmann::json, std::string> read_cases(const std::string& path);

}  // namespace support::wpt
