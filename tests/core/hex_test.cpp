// The hex codec: every instruction-set variant against the portable loops,
// on random input of many lengths and on every byte value in every position
// of a vector block.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lateryn/base/hex.hpp"
#include "base/hex_kernels.hpp"

namespace lateryn::test {
namespace {

using hex_kernels::Kernels;

// Lengths around the vector widths (32 and 64 bytes) and a large one.
const std::vector<std::size_t> kLengths = {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 96, 127, 128, 129, 1000, 65537};

std::vector<std::uint8_t> random_bytes(std::size_t size, std::mt19937_64& rng) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Hex text of random bytes with each letter in a random case.
std::string mixed_case_hex(std::span<const std::uint8_t> bytes, std::mt19937_64& rng) {
  std::string text = to_hex(bytes);
  for (char& c : text)
    if (c >= 'a' && rng() % 2) c = static_cast<char>(c - 'a' + 'A');
  return text;
}

TEST(Hex, KnownAnswers) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(to_hex(bytes), "00017f80abff");
  EXPECT_EQ(from_hex("00017F80aBfF"), bytes);
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_FALSE(from_hex("0g"));
  EXPECT_TRUE(is_hex(""));
  EXPECT_TRUE(is_hex("0123456789abcdefABCDEF"));
  EXPECT_FALSE(is_hex("0x"));
  EXPECT_TRUE(is_lower_hex("0123456789abcdef"));
  EXPECT_FALSE(is_lower_hex("A"));
}

TEST(Hex, EveryVariantMatchesThePortableLoopsOnRandomInput) {
  std::mt19937_64 rng(42);
  for (const Kernels* kernels : hex_kernels::available()) {
    SCOPED_TRACE(kernels->name);
    for (std::size_t length : kLengths) {
      SCOPED_TRACE(length);
      // Offsets move the data off any alignment the loops might rely on.
      for (std::size_t offset : {0, 1, 7}) {
        const std::vector<std::uint8_t> bytes = random_bytes(length + offset, rng);
        const std::span<const std::uint8_t> input = std::span(bytes).subspan(offset);

        std::string expected(2 * length, '\0');
        hex_kernels::kPortable.encode(input.data(), length, expected.data());
        std::string encoded(2 * length, '\0');
        kernels->encode(input.data(), length, encoded.data());
        ASSERT_EQ(encoded, expected);

        const std::string text = std::string(offset, '0') + mixed_case_hex(input, rng);
        const char* chars = text.data() + offset;
        EXPECT_TRUE(kernels->validate(chars, 2 * length));
        std::vector<std::uint8_t> decoded(length);
        ASSERT_TRUE(kernels->decode(chars, length, decoded.data()));
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), input.begin()));
      }
    }
  }
}

// Every byte value that is not a hex digit, placed at every position of a
// 96-character text (vector body and tail), must be refused by validate and
// decode alike; every hex digit there must be accepted and decoded.
TEST(Hex, EveryVariantJudgesEveryByteValueAtEveryPosition) {
  std::mt19937_64 rng(7);
  const std::vector<std::uint8_t> bytes = random_bytes(48, rng);
  const std::string valid = mixed_case_hex(bytes, rng);
  for (const Kernels* kernels : hex_kernels::available()) {
    SCOPED_TRACE(kernels->name);
    for (int value = 0; value < 256; ++value) {
      const char c = static_cast<char>(value);
      const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      for (std::size_t position = 0; position < valid.size(); ++position) {
        std::string text = valid;
        text[position] = c;
        std::vector<std::uint8_t> out(bytes.size());
        std::vector<std::uint8_t> reference(bytes.size());
        ASSERT_EQ(kernels->validate(text.data(), text.size()), digit) << value << " at " << position;
        ASSERT_EQ(kernels->decode(text.data(), out.size(), out.data()), digit) << value << " at " << position;
        if (digit) {
          ASSERT_TRUE(hex_kernels::kPortable.decode(text.data(), reference.size(), reference.data()));
          ASSERT_EQ(out, reference) << value << " at " << position;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lateryn::test
