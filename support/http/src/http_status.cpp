/*
 * Turns status codes and sizes into text for messages. Reason phrases sit in a table sorted by
 * code and are found by binary search. The status text joins the code and its phrase. A size is
 * written in whole GiB or MiB when it divides evenly, and otherwise as a count of bytes.
 */
#include <algorithm>
#include <iterator>

#include "support/http.hpp"

namespace support {
namespace {

// One row of the table; status is the key the search projects on.
struct Phrase {
  long status;
  std::string_view text;
};

// The reason phrases of the IANA HTTP status code registry, in ascending order.
constexpr Phrase PHRASES[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view http_reason_phrase(long status) {
  // The search needs PHRASES in ascending order. It returns the first row not below the code, so
  // 418 lands on 421, and the equality check then rejects it.
  const auto found = std::ranges::lower_bound(PHRASES, status, {}, &Phrase::status);
  if (found == std::end(PHRASES) || found->status != status) return {};
  return found->text;
}

std::string byte_size_text(std::size_t size) {
  constexpr std::size_t MIB = std::size_t{1} << 20, GIB = std::size_t{1} << 30;
  // GiB is tried first so that 1 GiB reads "1 GiB", not "1024 MiB". Zero fails both tests and
  // reads "0 bytes". 300000 is no multiple of MiB and reads "300000 bytes".
  if (size >= GIB && size % GIB == 0) return std::to_string(size / GIB) + " GiB";
  if (size >= MIB && size % MIB == 0) return std::to_string(size / MIB) + " MiB";
  return std::to_string(size) + " bytes";
}

std::string http_status_text(long status) {
  std::string text = std::to_string(status);
  // A code missing from the table, such as 599, gives an empty phrase, and the text stays the bare
  // number.
  if (const auto phrase = http_reason_phrase(status); !phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

}  // namespace support
