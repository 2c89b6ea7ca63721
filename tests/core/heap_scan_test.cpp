// The memory scanner that the secret-lifetime tests rely on: it must find a
// secret wherever a copy survives and never report its own copy.
#include "tests/support/heap_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "lateryn/base/random.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::test {
namespace {

// Keeps the compiler from dropping stores into a block that is freed next.
void keep(const void* block) { asm volatile("" : : "r"(block) : "memory"); }

// Fills `place` with fresh random bytes: the only copy of a new secret.
SecretPattern fresh_secret(std::span<std::uint8_t> place) {
  EXPECT_TRUE(os_random()(place));
  return SecretPattern("secret", place);
}

std::uintptr_t address_of(const void* at) { return reinterpret_cast<std::uintptr_t>(at); }

std::size_t sightings_at(std::span<const SecretSighting> sightings, std::uintptr_t address) {
  return static_cast<std::size_t>(std::count_if(sightings.begin(), sightings.end(),
                                                 [&](const SecretSighting& s) { return s.address == address; }));
}

TEST(HeapScan, FindsASecretLeftInAFreedBlock) {
  auto* block = new std::uint8_t[256];
  // Past the front of the block, where allocators keep their free lists.
  const SecretPattern pattern = fresh_secret({block + 64, 32});
  const std::uintptr_t secret = address_of(block + 64);
  keep(block);

  const auto live = off_stack(scan_memory({&pattern, 1}));
  EXPECT_EQ(sightings_at(live, secret), 1u) << describe(live);
  EXPECT_EQ(live.size(), 1u) << describe(live);

  delete[] block;
  const auto freed = off_stack(scan_memory({&pattern, 1}));
  EXPECT_EQ(sightings_at(freed, secret), 1u) << describe(freed);
  EXPECT_EQ(freed.size(), 1u) << describe(freed);
}

TEST(HeapScan, WipedSecretsAreGone) {
  auto* block = new std::uint8_t[256];
  const SecretPattern pattern = fresh_secret({block + 64, 32});
  {
    SecretBytes copy(std::span<const std::uint8_t>(block + 64, 32));
    keep(copy.data());
  }
  wipe(std::span<std::uint8_t>(block, 256));
  keep(block);
  delete[] block;
  // The secret passed through registers on its way here, and spilled
  // registers may leave stale bytes below the stack pointer (the sanitizers'
  // run-time makes that likely); what the code owns is the heap.
  const auto sightings = off_stack(scan_memory({&pattern, 1}));
  EXPECT_TRUE(sightings.empty()) << describe(sightings);
}

TEST(HeapScan, CountsEveryCopyOnceAcrossReadBoundaries) {
  // Back-to-back copies: whatever the read boundaries, copies straddle them.
  constexpr std::size_t kCopies = 512;
  std::vector<std::uint8_t> block(kCopies * 32);
  const SecretPattern pattern = fresh_secret(std::span(block).first(32));
  for (std::size_t i = 1; i < kCopies; ++i) std::memcpy(block.data() + 32 * i, block.data(), 32);
  keep(block.data());

  for (const std::size_t read_size : {std::size_t{4096}, std::size_t{4099}, kScanReadSize}) {
    const auto sightings = off_stack(scan_memory({&pattern, 1}, read_size));
    std::size_t inside = 0;
    for (std::size_t i = 0; i < kCopies; ++i) inside += sightings_at(sightings, address_of(block.data() + 32 * i));
    EXPECT_EQ(inside, kCopies) << "read size " << read_size;
    EXPECT_EQ(sightings.size(), kCopies) << "read size " << read_size;
  }
  wipe(block);
}

}  // namespace
}  // namespace lateryn::test
