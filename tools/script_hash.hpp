#pragma once

#include <string>
#include <string_view>

namespace tools {

// The content-security hash source of a script file: "'sha256-", the padded base64 of the
// SHA-256 of its bytes with every CR LF turned into LF, and "'". The engine hashes the decoded
// script text with LF line ends, so a file checked out with CR LF must hash like one with LF.
std::string script_hash_source(std::string_view script);

}  // namespace tools
