#pragma once
// JsonValue: a parsed JSON value whose objects keep their keys unique and in
// ascending byte order, and whose numbers stay one of three distinct kinds:
// unsigned 64-bit integer, negative 64-bit integer, or floating value.
//
// The reader reports faults with line and column; a key given twice in one
// object keeps its last value. The writers produce the compact form (no
// whitespace) and the indented file form (two spaces, no final newline).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lateryn/base/result.hpp"

namespace lateryn {

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool value) : value_(value) {}
  JsonValue(std::string value) : value_(std::move(value)) {}
  JsonValue(std::string_view value) : value_(std::string(value)) {}
  JsonValue(const char* value) : value_(std::string(value)) {}
  JsonValue(Array value) : value_(std::move(value)) {}
  JsonValue(Object value) : value_(std::move(value)) {}

  // Integers take the kind that their sign gives them.
  static JsonValue from_unsigned(std::uint64_t value);
  static JsonValue from_signed(std::int64_t value);
  // Any double; integral values stay floating (2.0 is not 2).
  static JsonValue from_float(double value);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_number() const;

  std::optional<bool> as_bool() const;
  // Only the unsigned-integer kind; a floating 2.0 gives nothing.
  std::optional<std::uint64_t> as_unsigned() const;
  std::optional<std::int64_t> as_negative() const;
  std::optional<double> as_float() const;
  const std::string* as_string() const;
  const Array* as_array() const;
  Array* as_array();
  const Object* as_object() const;
  Object* as_object();

  // The member of an object, or nullptr (also for non-objects).
  const JsonValue* find(std::string_view key) const;
  // RFC 6901 pointer lookup ("/payload/ciphertext"); nullptr when absent.
  const JsonValue* at_pointer(std::string_view pointer) const;

  // Object building: turns a null into an empty object first.
  JsonValue& operator[](std::string_view key);

  bool operator==(const JsonValue&) const = default;

 private:
  struct NegativeInt {
    std::int64_t value;
    bool operator==(const NegativeInt&) const = default;
  };
  struct FloatNumber {
    double value;
    bool operator==(const FloatNumber&) const = default;
  };
  // Order matches Kind.
  std::variant<std::nullptr_t, bool, std::uint64_t, NegativeInt, FloatNumber, std::string, Array, Object>
      value_;
};

struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "expected `:` at line 3 column 7"
  std::string display() const;
};

// Parses one JSON value; whitespace may surround it, nothing else.
Expected<JsonValue, JsonError> parse_json(std::string_view text);

// The compact form: no whitespace, keys in byte order, integers as digits,
// floating numbers in their shortest round-trip form.
std::string write_compact_json(const JsonValue& value);
// The file form: two-space indentation, one member or element per line,
// ": " after keys, UTF-8 unescaped, no final newline.
std::string write_pretty_json(const JsonValue& value);

// Appends a JSON string literal: quotation mark and reverse solidus escaped,
// \b \t \n \f \r for those controls, \u00xx (lower case) for other controls,
// everything else copied as its UTF-8 bytes.
void append_json_string(std::string& out, std::string_view text);
// The number of bytes append_json_string appends for `text`, quotes included.
std::size_t json_string_size(std::string_view text);
// Appends a floating number the way the writers print it ("1.5", "2.0", "1e21").
void append_json_float(std::string& out, double value);

// Appends the UTF-8 bytes of a Unicode scalar value.
void append_utf8(std::string& out, std::uint32_t cp);

bool is_valid_utf8(std::string_view text);
// The text with every byte that does not belong to a valid UTF-8 sequence
// replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace lateryn
