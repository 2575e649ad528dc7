/*
 * Compiles a glob pattern into a flat list of tokens and matches text against them. Each character
 * class becomes a 256-bit set stored apart and referenced by index. compile_glob, a friend, is the
 * only code that fills a Glob; matches and matches_one only read what it built. Matching keeps a
 * single backtracking point at the latest star.
 */
#include <support/glob.hpp>

namespace support {

std::expected<Glob, GlobError> compile_glob(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = std::string(pattern);
  // Every error message quotes the whole pattern, so a caller can tell which of several patterns
  // failed.
  auto fail = [&pattern](std::string what) {
    return std::unexpected(
        GlobError{"invalid glob pattern \"" + std::string(pattern) + "\": " + std::move(what)});
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    if (c == '*') {
      // Runs of "*" match what one does; keeping one keeps the backtracking short.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Glob::Kind::kAnyRun) {
        glob.tokens_.push_back({Glob::Kind::kAnyRun, 0, 0});
      }
    } else if (c == '?') {
      glob.tokens_.push_back({Glob::Kind::kAnyByte, 0, 0});
    } else if (c == '[') {
      const std::size_t open = i;
      std::size_t j = i + 1;
      const bool negated = j < pattern.size() && pattern[j] == '!';
      if (negated) ++j;
      std::bitset<256> set;
      bool first = true;
      for (;; first = false) {
        if (j >= pattern.size()) {
          return fail("the character class at offset " + std::to_string(open) +
                      " has no closing \"]\"");
        }
        const auto lo = static_cast<unsigned char>(pattern[j]);
        // A "]" ends the class only after at least one member. So in "[]" the "]" is a member, and
        // the pattern then fails as unclosed.
        if (lo == ']' && !first) break;
        // A "-" forms a range only when a byte other than "]" follows it. In "[a-]", "a" and "-"
        // are both plain members, and the "]" closes the class.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          const auto hi = static_cast<unsigned char>(pattern[j + 2]);
          if (hi < lo) {
            return fail("the range \"" + std::string(pattern.substr(j, 3)) + "\" is reversed");
          }
          // An unsigned counter lets a range ending at 255 finish; an unsigned char counter would
          // wrap to 0 and loop forever.
          for (unsigned b = lo; b <= hi; ++b) set.set(b);
          j += 3;
        } else {
          set.set(lo);
          ++j;
        }
      }
      if (negated) set.flip();
      glob.tokens_.push_back({Glob::Kind::kSet, 0, static_cast<std::uint32_t>(glob.sets_.size())});
      glob.sets_.push_back(set);
      // j rests on the closing "]", and the outer loop's ++i steps past it.
      i = j;
    } else {
      glob.tokens_.push_back({Glob::Kind::kByte, c, 0});
    }
  }
  return glob;
}

bool Glob::matches_one(const Token& token, unsigned char c) const {
  switch (token.kind) {
    case Kind::kByte:
      return token.byte == c;
    case Kind::kAnyByte:
      return true;
    case Kind::kSet:
      return sets_[token.set_index].test(c);
    case Kind::kAnyRun:
      break;
  }
  // A star never matches a byte here; matches consumes stars itself before it calls this.
  return false;
}

bool Glob::matches(std::string_view text) const {
  // Every token but "*" takes exactly one byte, so on a mismatch it is enough to let the last
  // "*" seen take one byte more and go on from there.
  std::size_t p = 0, t = 0;
  std::size_t star = tokens_.size(), star_text = 0;
  while (t < text.size()) {
    if (p < tokens_.size() && tokens_[p].kind == Kind::kAnyRun) {
      star = p++;
      star_text = t;
    } else if (p < tokens_.size() && matches_one(tokens_[p], static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != tokens_.size()) {
      // Example: "*a*b" against "xaxxbc". The "b" matches at offset 4 and leaves "c", so the
      // second star takes one byte more. The "b" then finds no byte to match, so the result is
      // false.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].kind == Kind::kAnyRun) ++p;
  return p == tokens_.size();
}

}  // namespace support
