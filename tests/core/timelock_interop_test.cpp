// tlock-js 0.9.0 (tests/interop, installed by scripts/setup) as the peer:
// what it writes opens with unlock_secret, and what lock_secret writes opens with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lateryn/base/hex.hpp"
#include "timelock/timelock.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {
namespace {

const std::filesystem::path kToolDir = std::filesystem::path(LATERYN_SOURCE_DIR) / "tests" / "interop";

constexpr auto& kRounds = quicknet::kBeacons;

// The script path goes in front, so node takes it as the program to run and the caller's words,
// such as encrypt and a round number, reach it as arguments. The vector is taken by value because
// it is extended here.
RunResult run_peer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), (kToolDir / "tlock-peer.js").string());
  return run_program("node", arguments);
}

class TlockJsInterop : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test gets as far
  // as starting node without the package.
  void SetUp() override {
    // Installed by scripts/setup; a missing peer is a broken machine, not a reason to skip.
    ASSERT_TRUE(std::filesystem::exists(kToolDir / "node_modules" / "tlock-js" / "package.json"))
        << "tlock-js is not installed in " << kToolDir << ": run scripts/setup";
  }
};

Key32 random_key() {
  Key32 key;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a key.
  EXPECT_TRUE(os_random()(key.span()));
  return key;
}

TEST_F(TlockJsInterop, TlockJsTextsOpenWithUnlockSecret) {
  for (const auto& round : kRounds) {
    const Key32 secret = random_key();
    // The secret travels as hex text, since raw bytes may hold a zero, which would end a
    // command-line argument early.
    const auto written = run_peer({"encrypt", std::to_string(round.round), to_hex(secret.span())});
    ASSERT_EQ(written.exit_code, 0) << "tlock-js failed to encrypt for round " << round.round << ":\n" << written.err;
    ASSERT_TRUE(written.out.starts_with("-----BEGIN AGE ENCRYPTED FILE-----\n")) << written.out;

    const auto opened = unlock_secret(quicknet_chain(), round.round, written.out, {round.round, std::string(round.signature)});
    ASSERT_TRUE(opened.ok()) << opened.error().display() << "\n" << written.out;
    EXPECT_EQ(to_hex(opened->span()), to_hex(secret.span())) << round.round;
  }
}

TEST_F(TlockJsInterop, LockSecretTextsOpenWithTlockJs) {
  TempFolder dir;
  for (const auto& round : kRounds) {
    const Key32 secret = random_key();
    const auto tl = lock_secret(quicknet_chain(), round.round, secret, os_random());
    ASSERT_TRUE(tl.ok()) << tl.error().display();
    const auto path = dir.path() / ("lock-" + std::to_string(round.round) + ".age");
    write_text(path, *tl);

    const auto opened = run_peer({"decrypt", path.string()});
    ASSERT_EQ(opened.exit_code, 0) << "tlock-js refused:\n" << *tl << "\n" << opened.err;
    // The peer answers with hex and one newline; comparing the whole output also catches stray
    // text printed beside the key.
    EXPECT_EQ(opened.out, to_hex(secret.span()) + "\n") << round.round;
  }
}

}  // namespace
}  // namespace lateryn::test
