/*
 * Checks the JSON reader and writers against each other and against fixed answers: text goes
 * through parse_json, and the values that come back are compared by kind, content, key order and
 * printed form. Text that should parse mostly goes through parse_ok, which turns a refusal into a
 * test failure and a null value. Tests about refusals call parse_json themselves to look at the
 * error. Round trips hand the writers' output back to the reader, so a change on one side shows up
 * on the other.
 */
#include "lateryn/base/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

#include "lateryn/base/hex.hpp"

namespace lateryn::test {
namespace {

// The expectation is not fatal: after a refusal the caller goes on with a null value. Callers that
// dereference as_string() at once therefore rely on the text really holding a string.
JsonValue parse_ok(std::string_view text) {
  auto result = parse_json(text);
  EXPECT_TRUE(result.ok()) << text << " -> " << (result.ok() ? "" : result.error().display());
  return result.ok() ? std::move(result).value() : JsonValue{};
}

TEST(Json, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    JsonValue::Kind kind;
  };
  // The integer kinds end exactly at the 64-bit limits: 2^64-1 is still Unsigned and one more
  // becomes Float, and likewise one below -2^63. "-0" is a Float because an integer would lose the
  // sign. 1E-400 is too small for a double yet is accepted, while the too large 1e999 is refused
  // in the next test.
  const Case cases[] = {
      {"0", JsonValue::Kind::Unsigned},
      {"2", JsonValue::Kind::Unsigned},
      {"18446744073709551615", JsonValue::Kind::Unsigned},
      {"18446744073709551616", JsonValue::Kind::Float},  // beyond 64 bits
      {"-1", JsonValue::Kind::Negative},
      {"-9223372036854775808", JsonValue::Kind::Negative},
      {"-9223372036854775809", JsonValue::Kind::Float},
      {"-0", JsonValue::Kind::Float},
      {"2.0", JsonValue::Kind::Float},
      {"1e3", JsonValue::Kind::Float},
      {"1E-400", JsonValue::Kind::Float},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ok(c.text).kind(), c.kind) << c.text;
  EXPECT_EQ(parse_ok("18446744073709551615").as_unsigned(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_ok("-9223372036854775808").as_negative(), std::numeric_limits<std::int64_t>::min());
  // The accessors do not convert between kinds: 2.0 is a whole number but still a Float.
  EXPECT_FALSE(parse_ok("2.0").as_unsigned().has_value());
}

TEST(Json, RefusalsNameTheFaultAndItsPosition) {
  struct Case {
    const char* text;
    const char* display;
  };
  // Columns count from 1 and usually point at the character that broke the rule: in {"a" 1} the 1
  // stands in column 6, where the colon should be. When the text runs out, the column is that of
  // the last character, so "1. gives 2 without its quote, and empty text still reports column 1. A
  // number out of range is reported where it starts.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\n  \"a\": tru\n}", "expected ident at line 2 column 11"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 1"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto result = parse_json(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().display(), c.display) << c.text;
  }
}

TEST(Json, StringsDecodeEscapesAndKeepUtf8) {
  EXPECT_EQ(*parse_ok(R"("a\"\\\/\b\f\n\r\t")").as_string(), "a\"\\/\b\f\n\r\t");
  // The two escapes join into one character: 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, stored as
  // four UTF-8 bytes.
  EXPECT_EQ(*parse_ok(R"("\u00e9\ud83d\ude00")").as_string(), "é😀");
  EXPECT_EQ(*parse_ok("\"привет 🛡\"").as_string(), "привет 🛡");
}

// The same table runs through the opener page's reader (tests/browser):
// a surrogate escape is read only as half of a pair, so a capsule that one
// reader refuses is refused by the other as well.
TEST(Json, SurrogateEscapesFollowTheSharedTable) {
  std::ifstream file(std::string(LATERYN_TEST_DATA) + "/json-surrogate-escapes.json", std::ios::binary);
  const JsonValue table = parse_ok(std::string(std::istreambuf_iterator<char>(file), {}));
  const JsonValue::Array* cases = table.find("cases") ? table.find("cases")->as_array() : nullptr;
  // An empty table would let the loop below pass without checking anything.
  ASSERT_TRUE(cases && !cases->empty());
  for (const JsonValue& c : *cases) {
    const std::string& text = *c.find("json")->as_string();
    auto read = parse_json(text);
    // A null "utf8" marks an escape that must be refused; otherwise it holds the decoded bytes in
    // hex.
    if (c.find("utf8")->is_null()) {
      EXPECT_FALSE(read.ok()) << text;
      continue;
    }
    ASSERT_TRUE(read.ok()) << text << " -> " << read.error().display();
    ASSERT_TRUE(read->as_string()) << text;
    EXPECT_EQ(to_hex(as_bytes(*read->as_string())), *c.find("utf8")->as_string()) << text;
  }
}

TEST(Json, ObjectsOrderKeysByBytesAndLastDuplicateWins) {
  // Byte order puts "B" (0x42) before "a" (0x61), and "é" last because its first byte is 0xC3. The
  // key "b" appears once, with the later value 6.
  const JsonValue value = parse_ok(R"({"b":1,"B":2,"ab":3,"a":4,"é":5,"b":6})");
  std::string keys;
  for (const auto& [key, member] : *value.as_object()) keys += key + ",";
  EXPECT_EQ(keys, "B,a,ab,b,é,");
  EXPECT_EQ(value.find("b")->as_unsigned(), 6u);
}

TEST(Json, DeepNestingIsRefused) {
  // Together with the 128 levels accepted below, this places the limit between the two depths
  // without fixing its exact value.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto result = parse_json(deep);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "recursion limit exceeded");
  EXPECT_TRUE(parse_json(std::string(128, '[') + std::string(128, ']')).ok());
}

TEST(Json, CompactWriterEscapesOnlyWhatJsonRequires) {
  const JsonValue value = parse_ok("{\"b\":[1,-2,\"x\\n\\u001f/é\\u007f\"],\"a\":null,\"c\":{\"t\":true}}");
  EXPECT_EQ(write_compact_json(value), "{\"a\":null,\"b\":[1,-2,\"x\\n\\u001f/é\x7f\"],\"c\":{\"t\":true}}");
}

// json_string_size lets writers size a buffer before escaping into it.
TEST(Json, StringSizeIsWhatTheWriterAppends) {
  std::vector<std::string> texts = {"", "plain", std::string(100, 'a') + "\"" + std::string(20, '\\') + "é\x7f"};
  // The counter is an int because an unsigned char would wrap before 256 and never end the loop.
  // Bytes from 0x80 up are not valid UTF-8 alone, yet size and output must agree for them too.
  for (int c = 0; c < 256; ++c) {
    // Each byte alone and in the middle of a run long enough for the vector scan.
    texts.emplace_back(1, static_cast<char>(c));
    texts.push_back(std::string(17, 'x') + static_cast<char>(c) + std::string(40, 'y'));
  }
  for (const std::string& text : texts) {
    std::string out;
    append_json_string(out, text);
    // Both counts include the quotation marks: the empty text takes 2 bytes.
    EXPECT_EQ(json_string_size(text), out.size()) << out;
  }
}

TEST(Json, FloatsPrintInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep a ".0" so that they read back as Float and not as Unsigned. The sign of -0.0
  // is caught by the text comparison alone, since -0.0 == 0.0 holds for doubles.
  const Case cases[] = {{1.5, "1.5"},   {2.0, "2.0"},       {-0.0, "-0.0"},     {1e21, "1e21"},
                        {1e-7, "1e-7"}, {0.0001, "0.0001"}, {123456.789, "123456.789"},
                        {1.5e300, "1.5e300"}, {1e15, "1000000000000000.0"}};
  for (const auto& c : cases) {
    std::string out;
    append_json_float(out, c.value);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(parse_ok(out).as_float(), c.value) << out;
  }
}

TEST(Json, PrettyWriterUsesTheFileForm) {
  const JsonValue value = parse_ok(R"({"z":[],"a":{"x":[1,{}],"y":"t\r\n"},"m":{}})");
  EXPECT_EQ(write_pretty_json(value),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": [\n"
            "      1,\n"
            "      {}\n"
            "    ],\n"
            "    \"y\": \"t\\r\\n\"\n"
            "  },\n"
            "  \"m\": {},\n"
            "  \"z\": []\n"
            "}");
  EXPECT_EQ(write_pretty_json(JsonValue{}), "null");
}

TEST(Json, LargeHexStringRoundTrips) {
  std::string hex(1 << 20, 'a');
  for (std::size_t i = 0; i < hex.size(); i += 7) hex[i] = "0123456789abcdef"[i % 16];
  JsonValue doc;
  doc["payload"]["ciphertext"] = JsonValue{hex};
  const std::string text = write_pretty_json(doc);
  const JsonValue back = parse_ok(text);
  EXPECT_EQ(*back.at_pointer("/payload/ciphertext")->as_string(), hex);
}

TEST(Json, LongStringsWithEscapesAndUtf8RoundTrip) {
  // Long enough to cross the reader's scan windows with escapes and
  // multi-byte characters landing on and around their edges.
  std::string text;
  // The plain runs grow by one byte per round, so the special characters drift across window edges
  // instead of meeting them at one fixed offset. The text is full after about 630 rounds.
  for (int i = 0; text.size() < 200000; ++i) {
    text.append(static_cast<std::size_t>(i % 4093), 'x');
    text += i % 3 == 0 ? "\"\\\n" : i % 3 == 1 ? "ж😀" : "\u0001";
  }
  std::string literal;
  append_json_string(literal, text);
  EXPECT_EQ(*parse_ok(literal).as_string(), text);
  // Dropping the last character removes the closing quotation mark, and the long string must then
  // be refused, not returned as far as it got.
  EXPECT_FALSE(parse_json(literal.substr(0, literal.size() - 1)).ok());
}

TEST(Json, LongStringsHoldNoMoreThanTheirOwnBytes) {
  // Each long string once reserved the whole rest of the text and kept it:
  // a few hundred of them in a few MB of text asked for gigabytes.
  const std::string plain(40 * 1024, 'a');
  // An escaped quotation mark and backslash: the string ends at neither.
  const std::string escaped = std::string(40 * 1024, 'b') + "\\\"\\\\" + std::string(100, 'c');
  std::string text = "[";
  for (int i = 0; i < 50; ++i) text += (i ? ",\"" : "\"") + (i % 2 ? escaped : plain) + "\"";
  text += "]";
  const JsonValue parsed = parse_ok(text);
  ASSERT_EQ(parsed.as_array()->size(), 50u);
  for (const JsonValue& item : *parsed.as_array()) {
    const std::string& value = *item.as_string();
    // No more than the string's raw text, which escapes only make longer.
    EXPECT_LE(value.capacity(), value.size() + 8) << value.size();
  }
  EXPECT_EQ(*parsed.as_array()->at(1).as_string(), std::string(40 * 1024, 'b') + "\"\\" + std::string(100, 'c'));
}

TEST(Json, PointerLookup) {
  const JsonValue value = parse_ok(R"({"a":{"b/c":[10,20]},"~":1})");
  // In a pointer "~1" stands for "/" and "~0" for "~", so this walks "a", then the single key
  // "b/c", then index 1.
  EXPECT_EQ(value.at_pointer("/a/b~1c/1")->as_unsigned(), 20u);
  EXPECT_EQ(value.at_pointer("/~0")->as_unsigned(), 1u);
  // Addresses are compared: the empty pointer yields the value itself, not a copy.
  EXPECT_EQ(value.at_pointer(""), &value);
  EXPECT_EQ(value.at_pointer("/a/b~1c/2"), nullptr);
  EXPECT_EQ(value.at_pointer("/missing"), nullptr);
}

TEST(Json, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain ascii and кириллица 😀"));
  // Decoded loosely, these two bytes would give "/", which has a one-byte form. The next two cases
  // would give U+D800 and U+110000.
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("abc\xe2\x82"));       // cut short
}

}  // namespace
}  // namespace lateryn::test
