#include "app/platform/wiping_toolkit_memory.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/support/heap_scan.hpp"

namespace lateryn::test {
namespace {


// A random secret, written into the block at an offset past the heap's own
// bookkeeping of freed blocks. Returns its pattern; the plain copy is wiped.
SecretPattern plant(void* block, const char* name) {
  std::array<std::uint8_t, 32> secret{};
  EXPECT_EQ(RAND_bytes(secret.data(), static_cast<int>(secret.size())), 1);
  std::memcpy(static_cast<std::uint8_t*>(block) + 512, secret.data(), secret.size());
  SecretPattern pattern(name, secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  return pattern;
}

TEST(ToolkitMemory, BlocksAreWipedBeforeTheyReturnToTheHeap) {
  wipe_toolkit_memory_on_release();
  ImGui::CreateContext();

  // Both blocks are live at once, so that the second cannot reuse the first.
  // The plain one, freed without wiping, shows that the scan would see it.
  void* toolkit_block = ImGui::MemAlloc(4096);
  void* plain_block = std::malloc(4096);
  const SecretPattern through_toolkit = plant(toolkit_block, "toolkit block");
  const SecretPattern by_hand = plant(plain_block, "plain block");
  ImGui::MemFree(toolkit_block);
  std::free(plain_block);

  const SecretPattern patterns[] = {through_toolkit, by_hand};
  const auto sightings = off_stack(scan_memory(patterns));
  ImGui::DestroyContext();

  bool plain_seen = false;
  for (const auto& sighting : sightings) {
    EXPECT_NE(sighting.pattern, "toolkit block") << describe(sightings);
    plain_seen = plain_seen || sighting.pattern == "plain block";
  }
  EXPECT_TRUE(plain_seen) << "the scan did not find an unwiped freed block";
}

}  // namespace
}  // namespace lateryn::test
