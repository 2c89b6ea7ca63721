/*
 * Runs argon2id on each compute kernel that is reported as supported and compares the tags, as
 * hex, with fixed answers. The kernel is one field of the parameters, so the same inputs are
 * replayed through one list of kernels and must give the same tag on each. A final table holds
 * parameters that must be refused, each with its reason.
 */
#include "crypto/argon2.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lateryn/base/hex.hpp"

namespace lateryn::test {
namespace {

constexpr Argon2Kernel kAllKernels[] = {Argon2Kernel::Portable, Argon2Kernel::Ssse3, Argon2Kernel::Avx2,
                                        Argon2Kernel::Avx512, Argon2Kernel::Best};

std::string tag_hex(const Argon2Params& params, const Argon2Input& input, std::size_t length) {
  std::vector<std::uint8_t> tag(length);
  auto done = argon2id(params, input, tag);
  EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error().reason);
  return to_hex(tag);
}

// RFC 9106 section 5.3: Argon2id with a secret and associated data.
TEST(Argon2, Rfc9106VectorOnEveryKernel) {
  // Round brackets give 32 bytes of value 1; braces would give a two-byte vector holding 32 and 1.
  const std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  for (auto kernel : kAllKernels) {
    if (!argon2_kernel_supported(kernel)) continue;
    // The parameters read memory, passes, lanes: 32 for 4 lanes is the least allowed, 8 per lane.
    EXPECT_EQ(tag_hex({32, 3, 4, kernel}, {password, salt, secret, ad}, 32),
              "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659")
        << static_cast<int>(kernel);
  }
}

// Expected tags come from the reference implementation's command-line tool:
//   printf '%s' PASSWORD | argon2 SALT -id -t T -k M -p P -l LENGTH -r
TEST(Argon2, MatchesTheReferenceTool) {
  struct Case {
    const char* what;
    std::string password;
    std::string salt;
    Argon2Params params;
    std::size_t length;
    const char* tag;
  };
  // With 2 lanes 4p is 8, so 37 is rounded down to 32. 160 is the least memory for 20 lanes. The
  // 65-byte tag is one byte longer than a 64-byte BLAKE2b digest, which forces a second one.
  const Case cases[] = {
      {"smallest memory, 4-byte tag", "pw", "saltsalt", {8, 1, 1}, 4, "198c5ea3"},
      {"memory not a multiple of 4p rounds down", "pw", "saltsalt", {37, 1, 2}, 32,
       "bd6a63c9636cef29be973ed9df67d8fa40ea234ddec501aa36bb61fa3d510fe4"},
      {"more lanes than threads", "pw", "saltsalt", {160, 2, 20}, 32,
       "3ba622e265316d2c733229c2be4882a2b5ab8194641c408322089bccd1b55b1f"},
      // printf '%0100d' 0 | argon2 saltsalt -id -t 4 -k 64 -p 1 -l 65 -r
      {"password past one BLAKE2b block, tag past one digest", std::string(100, '0'), "saltsalt", {64, 4, 1}, 65,
       "063a557676e2fb7ac112049419951ffdead7dede4de4e6d759998e66c0116bb7cc6be02e497af0b229fa35321b9bd69be8f56e6375"
       "529223910d9dbf358bb0f0b1"},
      {"128-byte tag", "x", "saltsaltsaltsalt", {256, 2, 3}, 128,
       "c9f8ff2e15935d28be7624b29352b49f12d1b64cc3edcc8a64c161106d15df4b925afe9f01c65ba0547ed0da533086d86d9e9902f048"
       "1602a69be7c853427f18e08c4a21a659d558bdaf207542fbc33b8b56553003da8f7a3adbfe0c7c3998a0e126a99986d7ccaa8cf26fd0"
       "83e18316a4398419f693bf1867f331e63c299419"},
  };
  for (const auto& c : cases) {
    for (auto kernel : kAllKernels) {
      if (!argon2_kernel_supported(kernel)) continue;
      Argon2Params params = c.params;
      params.kernel = kernel;
      EXPECT_EQ(tag_hex(params, {as_bytes(c.password), as_bytes(c.salt)}, c.length), c.tag)
          << c.what << ", kernel " << static_cast<int>(kernel);
    }
  }
}

TEST(Argon2, RefusesParametersItCannotRun) {
  struct Case {
    Argon2Params params;
    std::size_t length;
    const char* reason;
  };
  // Each row breaks one rule and keeps the others: 2^28 of memory is enough for 2^24 lanes, which
  // need 2^27, so only the lane count is at fault. 31 falls one short of 8 times 4 lanes, and 7
  // one short of 8.
  const Case cases[] = {
      {{64, 1, 0}, 32, "too few lanes"},
      {{1u << 28, 1, 1u << 24}, 32, "too many lanes"},
      {{64, 0, 1}, 32, "time cost is too small"},
      {{31, 1, 4}, 32, "memory cost is too small"},
      {{7, 1, 1}, 32, "memory cost is too small"},
      {{64, 1, 1}, 3, "output is too short"},
  };
  const std::string salt = "saltsalt";
  for (const auto& c : cases) {
    std::vector<std::uint8_t> tag(c.length);
    auto done = argon2id(c.params, {as_bytes("pw"), as_bytes(salt)}, tag);
    ASSERT_FALSE(done.ok()) << c.reason;
    EXPECT_TRUE(done.error().bad_params) << c.reason;
    EXPECT_EQ(done.error().reason, c.reason);
  }
}

}  // namespace
}  // namespace lateryn::test
