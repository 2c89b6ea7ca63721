// Round signature checks and tlock IBE against blst's own one-shot verifier
// on the same quicknet signature.

#include <benchmark/benchmark.h>
#include <blst.h>

#include "lateryn/timelock/beacon.hpp"
#include "timelock/bls12381.hpp"
#include "lateryn/base/hex.hpp"
#include "timelock/ibe.hpp"
#include "tests/support/quicknet.hpp"

namespace {

using namespace lateryn;

// Times four operations on round 1000: a bare blst signature check, the project's check of the
// same signature, and sealing and opening a file key with the identity-based scheme. The first is
// the floor for the second, since its points are decompressed ahead of the loop while
// verify_round_signature is handed hex text on each call. A refused result ends the run with an
// error, so a failed operation is not reported as a speed.
constexpr std::string_view kRound1000Signature = lateryn::test::quicknet::kRound1000.signature;

void BM_BlstCoreVerify(benchmark::State& state) {
  const auto pk_bytes = from_hex(kQuicknetPublicKey).value();
  const auto sig_bytes = from_hex(kRound1000Signature).value();
  blst_p2_affine pk;
  blst_p1_affine sig;
  blst_p2_uncompress(&pk, pk_bytes.data());
  blst_p1_uncompress(&sig, sig_bytes.data());
  const Sha256Digest message = bls::round_message(1000);
  for (auto _ : state) {
    // The `true` selects hash-to-curve instead of encode-to-curve. It and the domain tag must
    // match what the signer used, or a genuine signature is refused. The last two arguments mean
    // no augmentation.
    const BLST_ERROR result = blst_core_verify_pk_in_g2(
        &pk, &sig, true, message.data(), message.size(),
        reinterpret_cast<const std::uint8_t*>(kQuicknetSignatureDst.data()), kQuicknetSignatureDst.size(), nullptr, 0);
    if (result != BLST_SUCCESS) state.SkipWithError("blst refused the signature");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BlstCoreVerify)->Unit(benchmark::kMicrosecond);

void BM_VerifyRoundSignature(benchmark::State& state) {
  for (auto _ : state) {
    const Status status = verify_round_signature(kQuicknetPublicKey, 1000, kRound1000Signature);
    if (!status.ok()) state.SkipWithError("signature refused");
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_VerifyRoundSignature)->Unit(benchmark::kMicrosecond);

void BM_IbeEncrypt(benchmark::State& state) {
  const auto pk = from_hex(kQuicknetPublicKey).value();
  const ibe::FileKey key{};
  const RandomSource random = os_random();
  for (auto _ : state) {
    auto sealed = ibe::encrypt(pk, 1000, key, random);
    if (!sealed.ok()) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(sealed);
  }
}
BENCHMARK(BM_IbeEncrypt)->Unit(benchmark::kMicrosecond);

void BM_IbeDecrypt(benchmark::State& state) {
  const auto pk = from_hex(kQuicknetPublicKey).value();
  const auto signature = from_hex(kRound1000Signature).value();
  // Sealed once, outside the timing. The round must stay the one kRound1000Signature signs,
  // because that signature is what opens the result.
  const auto sealed = ibe::encrypt(pk, 1000, ibe::FileKey{}, os_random()).value();
  for (auto _ : state) {
    auto opened = ibe::decrypt(signature, sealed);
    if (!opened.ok()) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_IbeDecrypt)->Unit(benchmark::kMicrosecond);

}  // namespace
