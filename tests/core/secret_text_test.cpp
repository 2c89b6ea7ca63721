// SecretText: its contents survive growth and moves, and no copy of them is
// left anywhere off the stack once the owners are gone — whether the text
// was moved, grew past its room, or was taken over from a plain string.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lateryn/base/hex.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/base/secret.hpp"
#include "tests/support/heap_scan.hpp"

namespace lateryn::test {
namespace {

// Random printable text, so that no copy of it exists in the program's image.
SecretBytes random_text(std::size_t size) {
  SecretBytes text(size);
  EXPECT_TRUE(os_random()(text.span()));
  for (auto& byte : text.span()) byte = static_cast<std::uint8_t>('!' + byte % 94);
  return text;
}

TEST(SecretText, KeepsItsContentsAndItsBufferUntilItOutgrowsIt) {
  SecretText text("short");
  EXPECT_EQ(text, "short");
  EXPECT_GE(text.capacity(), kSecretTextCapacity);
  const char* buffer = text.data();
  text.reserve(16);  // already roomy: the buffer stays where it is
  text.append(" and longer");
  EXPECT_EQ(text.data(), buffer);
  text.reserve(4 * kSecretTextCapacity);
  EXPECT_EQ(text, "short and longer");
  EXPECT_GE(text.capacity(), 4 * kSecretTextCapacity);

  SecretText moved(std::move(text));
  EXPECT_EQ(moved, "short and longer");
  moved.resize(5);
  EXPECT_EQ(moved, "short");
  moved.pop_back();
  moved = "other";
  EXPECT_EQ(moved, "other");
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_GE(moved.capacity(), 4 * kSecretTextCapacity);  // the room stays for the next text
}

TEST(SecretText, GrowingMovingAndAdoptingLeaveNoCopyBehind) {
  std::vector<SecretPattern> patterns;
  {
    const SecretBytes first_secret = random_text(24);
    const SecretBytes second_secret = random_text(40);
    patterns.emplace_back("first secret", first_secret.span());
    patterns.emplace_back("second secret", second_secret.span());
    // The secrets stand past the first bytes of their buffer, which a freed
    // heap block's bookkeeping would overwrite (and so hide a stale copy).
    const std::string lead(32, '.');

    auto text = std::make_unique<SecretText>(lead);
    text->append(as_text(first_secret.span()));
    auto moved = std::make_unique<SecretText>(std::move(*text));
    auto assigned = std::make_unique<SecretText>(lead);
    *assigned = std::move(*moved);
    while (assigned->size() < 3 * kSecretTextCapacity) assigned->push_back('.');  // outgrows its room twice
    EXPECT_EQ(assigned->view().substr(lead.size(), first_secret.size()), as_text(first_secret.span()));

    auto plain = std::make_unique<std::string>(lead);
    plain->append(as_text(second_secret.span()));
    const SecretText adopted = SecretText::adopt(std::move(*plain));
    EXPECT_EQ(adopted.view().substr(lead.size()), as_text(second_secret.span()));
    text.reset();
    moved.reset();
    assigned.reset();
    plain.reset();
  }
  const auto sightings = off_stack(scan_memory(patterns));
  EXPECT_TRUE(sightings.empty()) << describe(sightings);
}

}  // namespace
}  // namespace lateryn::test
