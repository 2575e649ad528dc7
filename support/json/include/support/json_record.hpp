#pragma once

// A strict reader of JSON text into plain records that are declared once, field by field.
//
// A record is read from an object (keys matched byte for byte, unknown keys skipped, a repeated
// key refused, missing required keys named in declaration order) or from an array holding
// exactly one value per field in declaration order. Unsigned integers are accepted only when
// written without sign, fraction or exponent. Only JSON white space may surround the one value.
// Every failure names what was expected and where reading stopped.
//
// Declaring a record:
//
//   struct Point { std::uint64_t x; std::optional<std::string> label; };
//   template <>
//   struct support::JsonRecord<Point> {
//     static constexpr std::string_view name = "Point";
//     static constexpr JsonField fields[] = {json_field<&Point::x>("x"),
//                                            json_field<&Point::label>("label")};
//   };
//   auto point = support::read_json_record<Point>(text);
//
// A record whose declaration adds `static constexpr bool object_only = true;` is read from an
// object only: an array in its place is a value of the wrong kind.
//
// A field of type std::optional<T> is optional (absent or null reads as empty); any other field
// is required. Field types: std::string, std::uint64_t, std::vector<T>, std::optional<T>,
// std::map<std::string, T> (an object with keys of the writer's choosing) and other declared
// records.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace support {

// Why and where reading stopped. `line` and `column` count from 1; the column counts bytes and
// names the byte at which reading stopped (one past the last byte at the end of the text).
struct JsonReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "<message> at line L column C"
  std::string text() const;
};

using JsonStep = std::expected<void, JsonReadError>;

// A cursor over JSON text for the value readers below. It keeps the position so that every
// failure can say where it happened.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips JSON white space: space, tab, line feed, carriage return.
  void skip_space();
  // The next byte after white space, or none at the end of the text.
  std::optional<char> peek();
  bool at_end() { return !peek(); }
  // Consumes `c` when it comes next (after white space).
  bool take(char c);
  // Consumes the literal null when it comes next.
  bool take_null();

  JsonStep read_string(std::string& out);
  JsonStep read_u64(std::uint64_t& out);
  // Reads and discards one complete value of any kind.
  JsonStep skip_value();

  // Arrays and objects nest at most this deep, so that hostile input cannot exhaust the stack.
  static constexpr int max_depth = 128;
  // Counts one level of nesting; fails beyond `max_depth`. Pair with `leave`.
  JsonStep enter();
  void leave() { --depth_; }

  // A failure at the current position (the next unread byte).
  std::unexpected<JsonReadError> fail(std::string message) const {
    return fail_at(pos_, std::move(message));
  }
  std::unexpected<JsonReadError> fail_at(std::size_t pos, std::string message) const;
  // The failure for a value of the wrong kind where `expected` was wanted. The value is checked
  // first, so malformed text is reported as such rather than as a wrong kind.
  std::unexpected<JsonReadError> wrong_kind(std::string_view expected);
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;

  JsonStep skip_number(bool& negative, bool& integral);
  JsonStep skip_literal(std::string_view word);
  JsonStep read_escape(std::string& out);
  // Steps over one well-formed UTF-8 sequence of two to four bytes.
  JsonStep skip_utf8();
  JsonStep skip_container(char close);
};

// One field of a record: its key, whether it must be present, and how its value is read into a
// record passed as `void*`, so that the record logic is written once for all record types.
struct JsonField {
  std::string_view key;
  bool required = true;
  JsonStep (*read)(JsonReader&, void* record) = nullptr;
};

// Specialise with `static constexpr std::string_view name` (messages say "struct <name>") and
// `static constexpr JsonField fields[]` in declaration order.
template <class Record>
struct JsonRecord;

template <class T>
concept DeclaredJsonRecord = requires {
  { JsonRecord<T>::name } -> std::convertible_to<std::string_view>;
  JsonRecord<T>::fields;
};

// A record declares at most this many fields.
inline constexpr std::size_t max_json_record_fields = 64;

// Reads a record of `fields` from the reader: from an object, or also from an array unless
// `object_only`.
JsonStep read_record(JsonReader& reader, std::string_view name, std::span<const JsonField> fields,
                     void* record, bool object_only = false);

inline JsonStep read_json_value(JsonReader& reader, std::string& out) {
  return reader.read_string(out);
}
inline JsonStep read_json_value(JsonReader& reader, std::uint64_t& out) {
  return reader.read_u64(out);
}

template <DeclaredJsonRecord Record>
JsonStep read_json_value(JsonReader& reader, Record& out) {
  static_assert(std::size(JsonRecord<Record>::fields) <= max_json_record_fields);
  constexpr bool object_only = [] {
    if constexpr (requires { JsonRecord<Record>::object_only; })
      return bool{JsonRecord<Record>::object_only};
    else
      return false;
  }();
  return read_record(reader, JsonRecord<Record>::name, JsonRecord<Record>::fields, &out,
                     object_only);
}

template <class T>
JsonStep read_json_value(JsonReader& reader, std::optional<T>& out) {
  if (reader.take_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto step = read_json_value(reader, value); !step) return step;
  out = std::move(value);
  return {};
}

template <class T>
JsonStep read_json_value(JsonReader& reader, std::vector<T>& out) {
  if (reader.peek() != '[') return reader.wrong_kind("an array");
  if (auto step = reader.enter(); !step) return step;
  reader.take('[');
  out.clear();
  if (!reader.take(']')) {
    do {
      T element{};
      if (auto step = read_json_value(reader, element); !step) return step;
      out.push_back(std::move(element));
    } while (reader.take(','));
    if (!reader.take(']')) return reader.fail("expected `,` or `]` in an array");
  }
  reader.leave();
  return {};
}

// An object whose keys are data: every key is kept, a repeated one refused.
template <class T>
JsonStep read_json_value(JsonReader& reader, std::map<std::string, T>& out) {
  if (reader.peek() != '{') return reader.wrong_kind("a map");
  if (auto step = reader.enter(); !step) return step;
  reader.take('{');
  out.clear();
  if (!reader.take('}')) {
    do {
      if (reader.peek() != '"') return reader.fail("expected a key string in a map");
      const std::size_t key_start = reader.position();
      std::string key;
      if (auto step = reader.read_string(key); !step) return step;
      if (!reader.take(':')) return reader.fail("expected `:` after a key in a map");
      if (out.contains(key))
        return reader.fail_at(key_start, "duplicate key `" + key + "` in a map");
      T value{};
      if (auto step = read_json_value(reader, value); !step) {
        step.error().message = "key `" + key + "`: " + step.error().message;
        return step;
      }
      out.emplace(std::move(key), std::move(value));
    } while (reader.take(','));
    if (!reader.take('}')) return reader.fail("expected `,` or `}` in a map");
  }
  reader.leave();
  return {};
}

namespace detail {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <auto Member>
JsonStep read_member(JsonReader& reader, void* record) {
  using Class = typename MemberOf<decltype(Member)>::Class;
  return read_json_value(reader, static_cast<Class*>(record)->*Member);
}

}  // namespace detail

// The field of `Member` under `key`; optional exactly when the member is a std::optional.
template <auto Member>
constexpr JsonField json_field(std::string_view key) {
  using Type = typename detail::MemberOf<decltype(Member)>::Type;
  return JsonField{key, !detail::is_optional<Type>, &detail::read_member<Member>};
}

// Reads `text` as exactly one record: only white space may come before and after it.
template <DeclaredJsonRecord Record>
std::expected<Record, JsonReadError> read_json_record(std::string_view text) {
  JsonReader reader(text);
  Record record{};
  if (auto step = read_json_value(reader, record); !step) return std::unexpected(step.error());
  if (!reader.at_end()) return reader.fail("trailing characters after the value");
  return record;
}

}  // namespace support
