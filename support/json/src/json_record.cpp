/*
 * Reads one JSON object or array into a record described by a span of JsonField entries, each with
 * a key, a required flag and a read function that writes through an untyped target pointer.
 * read_record checks the field count and the first byte, calls reader.enter, hands the rest to
 * RecordReading, and calls reader.leave after a successful read. The object form matches decoded
 * keys against the field table, skips unknown keys, refuses repeats and then checks required
 * fields. The array form takes exactly one value per field, in table order. Message text is built
 * only on the failing path.
 */
#include <bitset>
#include <string>
#include <vector>

#include "support/json_record.hpp"

namespace support {

namespace {

// Borrowed state for reading one record; nothing here is owned, so the reader, the field table and
// the target must outlive the call.
struct RecordReading {
  JsonReader& reader;
  std::string_view name;
  std::span<const JsonField> fields;
  void* target;

  // How messages name the record; only a failure pays for the text.
  std::string record() const { return "struct " + std::string(name); }
  // For Sheet's five fields this gives "struct Sheet with 5 elements", the wording the array-form
  // errors use.
  std::string record_with_count() const {
    return record() + " with " + std::to_string(fields.size()) + " elements";
  }

  // A failure inside a field's value keeps its position and says which field it was.
  JsonStep read_field(const JsonField& field) {
    auto step = field.read(reader, target);
    if (!step)
      step.error().message = "field `" + std::string(field.key) + "`: " + step.error().message;
    return step;
  }

  JsonStep read_object() {
    reader.take('{');
    // One bit per field, by its index in the table; read_record refuses tables larger than the
    // bitset before this runs.
    std::bitset<max_json_record_fields> seen;
    if (reader.peek() != '}') {
      do {
        if (reader.peek() != '"') return reader.fail("expected a key string in " + record());
        // Taken before the key is read, so a duplicate is reported at the key's opening quote
        // rather than after its value.
        const std::size_t key_start = reader.position();
        std::string key;
        if (auto step = reader.read_string(key); !step) return step;
        if (!reader.take(':')) return reader.fail("expected `:` after a key in " + record());
        std::size_t index = 0;
        while (index < fields.size() && fields[index].key != key) ++index;
        // An unknown key's value is skipped whole; `continue` in a do-while jumps to the
        // condition, so the comma after it is still consumed.
        if (index == fields.size()) {
          if (auto step = reader.skip_value(); !step) return step;
          continue;
        }
        // A repeat is refused even when both values agree or the first was null: which one a
        // writer meant cannot be known.
        if (seen[index])
          return reader.fail_at(key_start, "duplicate field `" + key + "` in " + record());
        seen[index] = true;
        if (auto step = read_field(fields[index]); !step) return step;
      } while (reader.take(','));
      if (reader.peek() != '}') return reader.fail("expected `,` or `}` in " + record());
    }
    // Required fields are checked in table order before the closing brace is taken, so a missing
    // field is reported at the `}`; for {"note":"x"} that is column 12.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i])
        return reader.fail("missing field `" + std::string(fields[i].key) + "` in " + record());
    }
    // The brace is known to be next, either from the empty-object check or from the check after
    // the loop.
    reader.take('}');
    return {};
  }

  JsonStep read_array() {
    reader.take('[');
    // Each field takes one element in table order; a `]` before the last field fails with the
    // count read so far, so four elements for Sheet's five give "invalid length 4".
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (reader.peek() == ']')
        return reader.fail("invalid length " + std::to_string(i) + ", expected " +
                           record_with_count());
      if (i > 0 && !reader.take(','))
        return reader.fail("expected `,` or `]` in " + record_with_count());
      if (i > 0 && reader.peek() == ']')
        return reader.fail("expected a value after `,` in " + record_with_count());
      if (auto step = read_field(fields[i]); !step) return step;
    }
    // A comma after the last field means elements are left over; the leftover test reports column
    // 21, the first extra value.
    if (reader.take(',')) {
      reader.peek();  // report at the first value left over
      return reader.fail("invalid length, expected fewer elements in array: " +
                         record_with_count());
    }
    if (!reader.take(']')) return reader.fail("expected `]` at the end of " + record_with_count());
    return {};
  }
};

}  // namespace

JsonStep read_record(JsonReader& reader, std::string_view name, std::span<const JsonField> fields,
                     void* record, bool object_only) {
  RecordReading reading{reader, name, fields, record};
  // Guards the bitset in read_object, which has one bit per field.
  if (fields.size() > max_json_record_fields)
    return reader.fail(reading.record() + " declares more fields than can be read");
  const auto c = reader.peek();
  // `{` is always accepted and `[` only when the record is not object_only; anything else is
  // reported as the wrong kind at its first byte.
  if (c != '{' && (c != '[' || object_only)) return reader.wrong_kind(reading.record());
  if (auto step = reader.enter(); !step) return step;
  auto step = c == '{' ? reading.read_object() : reading.read_array();
  // leave runs only when the read succeeded; a failure is returned as it came.
  if (step) reader.leave();
  return step;
}

}  // namespace support
