#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace support {

// A generic JSON value. Objects keep their keys in byte-wise ascending order and `dump()` writes
// them compactly.
using JsonValue = nlohmann::json;

// `text` as a JSON string literal for splicing into page scripts. Escapes only the double quote,
// the backslash and U+0000 to U+001F (\b \f \n \r \t, else \u00xx in lower case); everything
// else, "/" and U+2028/U+2029 included, is written as it is.
std::string json_quote(std::string_view text);
// The same literal added to the end of `out`, for writers that build one text of many values.
void append_json_quoted(std::string& out, std::string_view text);

// Parses JSON text that a page wrote with JSON.stringify. A lone surrogate, which JSON.stringify
// writes as a \uXXXX escape and UTF-8 cannot hold, reads as U+FFFD, as in every conversion of a
// page's text to UTF-8; nothing else is changed. A text that is no JSON gives a discarded value.
JsonValue parse_page_json(std::string_view text);

}  // namespace support
