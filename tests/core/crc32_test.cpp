// CRC-32: the folding path against zlib on random input of many lengths, at
// every alignment, and fed in pieces split at random places.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string_view>
#include <vector>

#include "zorb/crc32.hpp"

namespace lateryn::test {
namespace {

std::uint32_t zlib_crc(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

TEST(Crc32, CheckValue) {
  constexpr std::string_view kCheck = "123456789";
  EXPECT_EQ(crc32_update(0, {reinterpret_cast<const std::uint8_t*>(kCheck.data()), kCheck.size()}), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, {}), 0u);
  EXPECT_EQ(crc32_update(0x12345678u, {}), 0x12345678u);
}

TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment) {
  std::mt19937_64 rng(7);
  std::vector<std::uint8_t> data(5000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // Around the 16- and 64-byte steps of the folding path and its threshold.
  for (std::size_t length : {0, 1, 15, 16, 17, 63, 64, 65, 255, 256, 257, 271, 319, 320, 321, 1000, 4093}) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      const std::span<const std::uint8_t> piece(data.data() + offset, length);
      const auto start = static_cast<std::uint32_t>(rng());
      ASSERT_EQ(crc32_update(start, piece), zlib_crc(start, piece)) << "length " << length << " offset " << offset;
    }
  }
}

TEST(Crc32, PiecesChainLikeOneCall) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::uint8_t> data(rng() % (1 << 20));
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < data.size();) {
      const std::size_t take = std::min<std::size_t>(rng() % 70000, data.size() - at);
      crc = crc32_update(crc, std::span(data).subspan(at, take));
      at += take;
    }
    ASSERT_EQ(crc, zlib_crc(0, data)) << "size " << data.size();
  }
}

}  // namespace
}  // namespace lateryn::test
