// The basic URL parser of the WHATWG URL Standard (without state override, which only the URL
// setters need) and the URL serialiser.
//
// The parser works on UTF-8 bytes: every decision the standard takes looks at ASCII code points
// only, and percent-encoding a code point is percent-encoding its UTF-8 bytes, so a byte at a time
// gives the same result without decoding.

#include <cstdint>
#include <string>
#include <string_view>

#include <support/url.hpp>

#include "host.hpp"
#include "percent_encode.hpp"

namespace support {
namespace {

using namespace url_detail;

// at() returns this past the end, and the loop takes one more step with it so that each state can
// finish what it is collecting.
constexpr int kEof = -1;
// Bound on the summed size of the record's parts, so that every offset into the href, separators
// included, fits in 32 bits.
constexpr std::size_t kMaxHrefSize = std::size_t{1} << 30;

// The URL record being built. The path is kept serialised: each segment with its leading "/", so
// an empty list is "" and a list of one empty segment is "/"; an opaque path is kept as it is.
struct Record {
  std::string scheme;
  std::string username, password;
  std::string host;
  std::string path;
  std::string query;
  std::string fragment;
  // Stays -1 when there is no port or the port equals the scheme's default; otherwise it holds 0
  // to 65535.
  int port = -1;
  bool has_host = false, has_query = false, has_fragment = false, opaque_path = false;
  bool special = false;

  // Clears in place, so the thread-local record keeps its buffers' capacity for the next parse.
  void clear() {
    scheme.clear();
    username.clear();
    password.clear();
    host.clear();
    path.clear();
    query.clear();
    fragment.clear();
    port = -1;
    has_host = has_query = has_fragment = opaque_path = special = false;
  }

  // Gives back what an unusually long URL made the buffers grow to.
  void release_large_buffers() {
    // Buffers above 64 KiB are freed by swapping with an empty string; smaller ones keep their
    // capacity.
    constexpr std::size_t kKept = 64 * 1024;
    for (std::string* buffer : {&scheme, &username, &password, &host, &path, &query, &fragment}) {
      if (buffer->capacity() > kKept) std::string().swap(*buffer);
    }
  }
};

// Dispatches on length first, so each scheme costs at most two comparisons; e.g. "wss" has size 3
// and gives 443, "file" gives -1 and "gopher" gives -2.
int default_port(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      return scheme == "ws" ? 80 : -2;
    case 3:
      return scheme == "ftp" ? 21 : scheme == "wss" ? 443 : -2;
    case 4:
      return scheme == "http" ? 80 : scheme == "file" ? -1 : -2;
    case 5:
      return scheme == "https" ? 443 : -2;
    default:
      return -2;
  }
}

// -1 for a special scheme without default port (file), -2 for a scheme that is not special.
bool is_special_scheme(std::string_view scheme) {
  return default_port(scheme) != -2;
}

bool is_alpha(int c) {
  // OR-ing 0x20 folds 'A'..'Z' onto 'a'..'z'. kEof (-1) has every bit set and stays out of range,
  // so it is never a letter.
  return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// An ASCII letter then ':' or '|', so "C|" counts here, while the normalised form below accepts
// only ':'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The drive letter must be the whole text or be followed by '/', '\\', '?' or '#'; e.g. "c:/x"
// counts and "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
  // Either "." or its encoded form "%2e"; OR-ing 0x20 also accepts "%2E".
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot(std::string_view s) {
  // Any two of "." and "%2e": size 4 is one of each in either order, and size 6 is two encoded
  // dots; e.g. ".%2E" and "%2e%2E".
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_single_dot(s.substr(1))) ||
             (s[3] == '.' && is_single_dot(s.substr(0, 3)));
    case 6:
      return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default:
      return false;
  }
}

// The first segment of a serialised path, without its "/".
std::string_view first_segment(std::string_view path) {
  // Skips the leading '/' and stops at the next one; e.g. "/C:/x" gives "C:", "/a" gives "a", and
  // "" gives "".
  if (path.empty()) return {};
  std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Drops the last segment by cutting at the last '/'; e.g. "/a/b" becomes "/a". A file path that is
// only a normalised drive letter, such as "/C:", is kept, and an empty path stays empty.
void shorten_path(Record& url) {
  if (url.scheme == "file" && url.path.size() == 3 &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1))) {
    return;
  }
  std::size_t last = url.path.rfind('/');
  if (last != std::string::npos) url.path.resize(last);
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Wraps the message in an unexpected UrlError with an "invalid URL: " prefix.
std::unexpected<UrlError> failure(const char* what) {
  return std::unexpected(UrlError{std::string("invalid URL: ") + what});
}

}  // namespace

// serialize writes Url's private offsets and flags, and parse reads the base URL's private flags
// directly.
class UrlParser {
 public:
  static std::expected<Url, UrlError> parse(std::string_view input, const Url* base);

 private:
  static void copy_base_authority(Record& url, const Url& base);
  static Url serialize(const Record& url);
};

// Relative references with no authority of their own take the base's userinfo, host and port; a
// base without a port gives -1.
void UrlParser::copy_base_authority(Record& url, const Url& base) {
  url.username.assign(base.username());
  url.password.assign(base.password());
  url.has_host = base.has_host_;
  url.host.assign(base.hostname());
  url.port = base.port_ ? *base.port_ : -1;
}

// Writes the href in one pass and records, as 32-bit offsets, where each part starts and ends,
// then copies the record's flags.
Url UrlParser::serialize(const Record& url) {
  Url out;
  std::string& href = out.href_;
  href.reserve(url.scheme.size() + url.username.size() + url.password.size() + url.host.size() +
               url.path.size() + url.query.size() + url.fragment.size() + 16);
  auto here = [&href] { return static_cast<std::uint32_t>(href.size()); };
  href.append(url.scheme);
  out.scheme_end_ = here();
  href.push_back(':');
  if (url.has_host) {
    href.append("//");
    out.username_start_ = here();
    href.append(url.username);
    // Without a password its span collapses onto the end of the username, so an absent password
    // reads as empty.
    out.username_end_ = out.password_start_ = out.password_end_ = here();
    if (!url.password.empty()) {
      href.push_back(':');
      out.password_start_ = here();
      href.append(url.password);
      out.password_end_ = here();
    }
    // The '@' appears only with credentials; e.g. user "u" and an empty password give "u@host".
    if (!url.username.empty() || !url.password.empty()) href.push_back('@');
    out.host_start_ = here();
    href.append(url.host);
    out.host_end_ = here();
    if (url.port >= 0) {
      href.push_back(':');
      href.append(std::to_string(url.port));
      out.port_ = static_cast<std::uint16_t>(url.port);
    }
    out.port_end_ = here();
  } else {
    // Without a host, every authority span sits at the end of "scheme:", so each of those parts
    // reads as empty.
    out.username_start_ = out.username_end_ = out.password_start_ = out.password_end_ =
        out.host_start_ = out.host_end_ = out.port_end_ = here();
    // A path starting with an empty segment would read as an authority.
    if (!url.opaque_path && url.path.size() > 1 && url.path[0] == '/' && url.path[1] == '/') {
      // E.g. scheme "web" with path "//x" becomes "web:/.//x", so a later parse sees a path, not
      // the host x; the path offset is taken after "/.", so the recorded path is still "//x".
      href.append("/.");
    }
  }
  out.path_start_ = here();
  href.append(url.path);
  out.path_end_ = here();
  if (url.has_query) {
    href.push_back('?');
    href.append(url.query);
  }
  out.query_end_ = here();
  if (url.has_fragment) {
    href.push_back('#');
    href.append(url.fragment);
  }
  out.has_host_ = url.has_host;
  out.has_query_ = url.has_query;
  out.has_fragment_ = url.has_fragment;
  out.opaque_path_ = url.opaque_path;
  out.special_ = url.special;
  return out;
}

// Runs the state machine over the cleaned input one byte at a time, with c the byte at i or kEof.
// A state that wants the next state to see the same byte decrements i, and one that takes two
// bytes increments it. Several states jump ahead with skip_while or append_run. The loop ends
// after a step that saw kEof without rewinding, so every state can finish at the end. Errors
// return at once; success serialises the record.
std::expected<Url, UrlError> UrlParser::parse(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string_view input = raw.substr(begin, end - begin);
  std::string cleaned;
  bool has_tab_or_newline = false;
  // A first pass looks for tabs and newlines, so inputs without them need no copy.
  for (char c : input) has_tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
  if (has_tab_or_newline) {
    cleaned.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    // input now views cleaned, which lives until parse returns.
    input = cleaned;
  }

  // The record's buffers keep their capacity from one parse to the next on this thread.
  thread_local Record url;
  url.clear();
  // The destructor runs on every return, failed or not, so a long URL's buffers are trimmed on all
  // paths.
  struct ReleaseOnExit {
    Record& record;
    ~ReleaseOnExit() { record.release_large_buffers(); }
  } release_on_exit{url};

  const auto n = static_cast<std::ptrdiff_t>(input.size());
  // Gives the byte as 0..255, so no byte can equal kEof.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  auto remaining_from = [&](std::ptrdiff_t i) {
    return i < n ? input.substr(static_cast<std::size_t>(i)) : std::string_view();
  };

  State state = State::kSchemeStart;
  std::ptrdiff_t buffer_start = 0;  // where the authority, host or port text began
  std::size_t segment_start = 0;    // where the current path segment ("/" included) begins
  // at_sign_seen and password_token_seen carry across several '@' in one authority;
  // inside_brackets stops a ':' inside an IPv6 literal from starting the port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  // Pushes the segment's '/' and points segment_start at it, so kPath reads the segment as what
  // follows that slash.
  auto enter_path = [&] {
    state = State::kPath;
    segment_start = url.path.size();
    url.path.push_back('/');
  };
  // Clearing matters when a base query was copied in just before.
  auto start_query = [&] {
    url.has_query = true;
    url.query.clear();
    state = State::kQuery;
  };
  auto start_fragment = [&] {
    url.has_fragment = true;
    state = State::kFragment;
  };
  // A reference with neither authority nor path of its own takes the base's path and query:
  // "?" replaces the query, "#" keeps both, and anything else drops the query and resolves
  // against the path's parent, or against the root when `from_parent` is false.
  auto resolve_against_base_path = [&](int c, std::ptrdiff_t& i, bool from_parent) {
    url.path.assign(base->pathname());
    if (base->has_query_) {
      url.has_query = true;
      url.query.assign(*base->query());
    }
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url.has_query = false;
      url.query.clear();
      if (from_parent) {
        shorten_path(url);
      } else {
        url.path.clear();
      }
      enter_path();
      --i;
    }
  };
  // The text from buffer_start up to, but not including, i.
  auto buffer = [&](std::ptrdiff_t i) {
    return input.substr(static_cast<std::size_t>(buffer_start),
                        static_cast<std::size_t>(i - buffer_start));
  };

  // The end of the run of bytes from i on that go into the URL as they are: none is in the set
  // and none is one of the stops. The states that copy text take such runs whole.
  auto plain_run_end = [&](std::ptrdiff_t i, EncodeSet set, std::string_view stops) {
    while (i < n) {
      const auto d = static_cast<unsigned char>(input[static_cast<std::size_t>(i)]);
      if (in_encode_set(d, set) || stops.find(static_cast<char>(d)) != std::string_view::npos) {
        break;
      }
      ++i;
    }
    return i;
  };
  auto append_run = [&](std::string& out, std::ptrdiff_t& i, int c, EncodeSet set,
                        std::string_view stops) {
    // Stops end a run at bytes that the state must check on their own; such a byte, when it
    // reaches here, goes through append_encoded alone.
    const std::ptrdiff_t end = plain_run_end(i, set, stops);
    if (end == i) {
      append_encoded(out, static_cast<unsigned char>(c), set);
    } else {
      out.append(input.data() + i, static_cast<std::size_t>(end - i));
      // i lands on the run's last byte, so the loop's ++i moves to the byte the run stopped at.
      i = end - 1;
    }
  };

  // Moves i past the bytes that the current state only collects, up to the first that it acts on.
  auto skip_while = [&](std::ptrdiff_t& i, auto collects) {
    while (i < n && collects(static_cast<unsigned char>(input[static_cast<std::size_t>(i)]))) ++i;
    // Gives the byte it stopped on, or kEof, and callers store it back into c.
    return at(i);
  };

  for (std::ptrdiff_t i = 0;; ++i) {
    int c = at(i);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          state = State::kScheme;
          // kScheme reads the scheme text back from here once it meets ':'.
          buffer_start = i;
        } else {
          state = State::kNoScheme;
          --i;
        }
        break;

      case State::kScheme:
        // Letters, digits, '+', '-' and '.' make up a scheme; the first other byte decides.
        c = skip_while(i, [](int d) {
          return is_alpha(d) || is_digit(d) || d == '+' || d == '-' || d == '.';
        });
        if (c == ':') {
          for (char ch : buffer(i)) {
            // Lowercases ASCII only; e.g. "HTTP:" gives "http".
            url.scheme.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch | 0x20) : ch);
          }
          url.special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (url.special && base != nullptr && base->scheme() == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(i + 1) == '/') {
            state = State::kPathOrAuthority;
            // This consumes the first '/'; kPathOrAuthority checks for a second.
            ++i;
          } else {
            // E.g. "mailto:x" has no '/' after its scheme, so it takes an opaque path.
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          url.scheme.clear();
          state = State::kNoScheme;
          // No ':' ended the letters, so they were no scheme: parsing restarts at byte 0 without
          // one, and -1 becomes 0 after the loop's ++i.
          i = -1;
        }
        break;

      case State::kNoScheme:
        // Input without a scheme needs a base, and a base with an opaque path accepts only a lone
        // fragment, e.g. "#x" against "mailto:a".
        if (base == nullptr || (base->opaque_path_ && c != '#')) {
          return failure("no scheme, and no base URL it could be relative to");
        }
        if (base->opaque_path_) {
          url.scheme.assign(base->scheme());
          url.special = base->special_;
          url.opaque_path = true;
          url.path.assign(base->pathname());
          if (base->has_query_) {
            url.has_query = true;
            url.query.assign(*base->query());
          }
          start_fragment();
        } else {
          state = base->scheme() == "file" ? State::kFile : State::kRelative;
          --i;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(i + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++i;
        } else {
          state = State::kRelative;
          --i;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
          // The authority text starts just past the second '/'.
          buffer_start = i + 1;
        } else {
          enter_path();
          --i;
        }
        break;

      case State::kRelative:
        url.scheme.assign(base->scheme());
        url.special = base->special_;
        // A leading slash, or for special schemes a backslash, leaves the base path behind;
        // kRelativeSlash then chooses between an authority and an absolute path.
        if (c == '/' || (url.special && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_base_authority(url, *base);
          resolve_against_base_path(c, i, /*from_parent=*/true);
        }
        break;

      case State::kRelativeSlash:
        // For special schemes any mix of two slashes and backslashes starts an authority.
        if (url.special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
          buffer_start = i + 1;
        } else {
          // A single slash makes an absolute path on the base's authority; e.g. "/x" gives path
          // "/" here and then "/x".
          copy_base_authority(url, *base);
          enter_path();
          --i;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && at(i + 1) == '/') {
          ++i;
        } else {
          --i;
        }
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          buffer_start = i;
          --i;
        }
        break;

      case State::kAuthority:
        c = skip_while(i, [&](int d) {
          return d != '@' && d != '/' && d != '?' && d != '#' && !(d == '\\' && url.special);
        });
        // Each '@' turns the text before it into credentials: the first ':' of all of them splits
        // user from password, later ones are encoded, and each '@' before the last stays as "%40".
        // E.g. "a:b@c@host" gives user "a" and password "b%40c".
        if (c == '@') {
          std::string& first = password_token_seen ? url.password : url.username;
          if (at_sign_seen) first.append("%40");
          at_sign_seen = true;
          for (char ch : buffer(i)) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(ch), kUserinfoSet);
          }
          buffer_start = i + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // At the authority's end the text after the last '@' is reread as host from
          // buffer_start; "user@" with nothing after fails.
          if (at_sign_seen && i == buffer_start) return failure("credentials without a host");
          i = buffer_start - 1;
          state = State::kHost;
        }
        break;

      case State::kHost:
        c = skip_while(i, [&](int d) {
          return d != ':' && d != '[' && d != ']' && d != '/' && d != '?' && d != '#' &&
                 !(d == '\\' && url.special);
        });
        // skip_while also halts on '[' and ']' to track brackets, so in "[::1]:8080" only the last
        // ':' starts the port.
        if (c == ':' && !inside_brackets) {
          if (i == buffer_start) return failure("port without a host");
          url.has_host = true;
          // parse_host appends the host to url.host or returns the fault; its second argument is
          // true for schemes that are not special.
          if (const char* error = parse_host(buffer(i), !url.special, url.host)) {
            return failure(error);
          }
          state = State::kPort;
          buffer_start = i + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (url.special && i == buffer_start) return failure("missing host");
          url.has_host = true;
          if (i != buffer_start) {
            if (const char* error = parse_host(buffer(i), !url.special, url.host)) {
              return failure(error);
            }
          }
          state = State::kPathStart;
          // Rewinds so kPathStart sees the terminator itself.
          --i;
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        }
        break;

      case State::kPort:
        // Only digits may follow the ':'; any other byte before the authority's end fails.
        c = skip_while(i, is_digit);
        if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (i != buffer_start) {
            long port = 0;
            for (char ch : buffer(i)) {
              port = port * 10 + (ch - '0');
              // Checking after each digit keeps the sum small and rejects e.g. 65536; leading
              // zeros pass, so "0080" is 80.
              if (port > 65535) return failure("port out of range");
            }
            url.port = port == default_port(url.scheme) ? -1 : static_cast<int>(port);
          }
          state = State::kPathStart;
          --i;
        } else {
          return failure("port that is not a number");
        }
        break;

      case State::kFile:
        // kFile is reached both from "file:" and from schemeless input against a file base, so it
        // sets the scheme itself.
        url.scheme.assign("file");
        url.special = true;
        url.has_host = true;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base != nullptr && base->scheme() == "file") {
          url.has_host = base->has_host_;
          url.host.assign(base->hostname());
          // A drive letter starts a path of its own rather than one below the base's.
          resolve_against_base_path(c, i, !starts_with_windows_drive_letter(remaining_from(i)));
        } else {
          enter_path();
          --i;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
          buffer_start = i + 1;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            url.has_host = base->has_host_;
            url.host.assign(base->hostname());
            std::string_view base_first = first_segment(base->pathname());
            if (!starts_with_windows_drive_letter(remaining_from(i)) &&
                is_normalized_windows_drive_letter(base_first)) {
              url.path.push_back('/');
              url.path.append(base_first);
            }
          }
          enter_path();
          --i;
        }
        break;

      case State::kFileHost:
        c = skip_while(i, [](int d) { return d != '/' && d != '\\' && d != '?' && d != '#'; });
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          std::string_view text = buffer(i);
          // Rewinding lets kPath or kPathStart handle the terminator.
          --i;
          if (is_windows_drive_letter(text)) {
            // The drive letter quirk: the text is the path's first segment, not a host.
            enter_path();
            url.path.append(text);
          } else if (text.empty()) {
            state = State::kPathStart;
          } else {
            if (const char* error = parse_host(text, false, url.host)) return failure(error);
            if (url.host == "localhost") url.host.clear();
            state = State::kPathStart;
          }
        }
        break;

      case State::kPathStart:
        if (url.special) {
          enter_path();
          if (c != '/' && c != '\\') --i;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          enter_path();
          if (c != '/') --i;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (url.special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special && c == '\\');
          std::string_view segment = std::string_view(url.path).substr(segment_start + 1);
          if (is_double_dot(segment)) {
            url.path.resize(segment_start);
            shorten_path(url);
            // ".." removes itself and the segment before it; without a following slash a '/' is
            // put back. E.g. "/a/b/.." becomes "/a/" and "/a/../c" becomes "/c".
            if (!slash) url.path.push_back('/');
          } else if (is_single_dot(segment)) {
            url.path.resize(segment_start);
            if (!slash) url.path.push_back('/');
          } else if (url.scheme == "file" && segment_start == 0 &&
                     is_windows_drive_letter(segment)) {
            // segment_start 0 means the path is "/" plus this segment, so index 2 is the drive
            // letter's separator; "/C|" becomes "/C:".
            url.path[2] = ':';
          }
          if (slash) {
            enter_path();
          } else if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          }
        } else {
          append_run(url.path, i, c, kPathSet, "/\\");
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ' && (at(i + 1) == '?' || at(i + 1) == '#')) {
          // Encoded so that the space survives the trimming of a later parse of the href.
          url.path.append("%20");
        } else if (c != kEof) {
          // ' ' is a stop so that each space gets the check above.
          append_run(url.path, i, c, kC0ControlSet, "?# ");
        }
        break;

      case State::kQuery:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          // Special schemes use the set that also encodes "'".
          append_run(url.query, i, c, url.special ? kSpecialQuerySet : kQuerySet, "");
        }
        break;

      case State::kFragment:
        if (c != kEof) append_run(url.fragment, i, c, kFragmentSet, "");
        break;
    }
    // A kEof step that rewound i goes round again so the next state also sees the end.
    if (c == kEof && i >= n) break;
  }
  // The parts are found by 32-bit offsets into the href.
  const std::size_t size = url.scheme.size() + url.username.size() + url.password.size() +
                           url.host.size() + url.path.size() + url.query.size() +
                           url.fragment.size();
  if (size > kMaxHrefSize) return failure("longer than 1 GiB");
  return serialize(url);
}

// base may be nullptr; then only input with a scheme can parse.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base) {
  return UrlParser::parse(input, base);
}

}  // namespace support
