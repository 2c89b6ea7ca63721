// Password KDF and AEAD speed against the libraries people measure by:
// libsodium's Argon2id (one lane), the reference libargon2 with four
// threads (what `argon2 -p 4` runs), and OpenSSL's AES-256-GCM loop as
// `openssl speed -evp aes-256-gcm` drives it. The *Ratio benchmarks run
// ours and the baseline alternately in the same iterations and report
// ours/baseline time as `ratio` (below 1 means ours is faster). PBKDF2 is
// compared with OpenSSL's own.

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "crypto/argon2.hpp"
#include "capsule/envelope.hpp"

namespace lateryn {
namespace {

using Clock = std::chrono::steady_clock;

// Measures key derivation and AES-GCM against outside libraries on fixed inputs. Small wrappers
// (ours, sodium_argon2id, libargon2_argon2id and the PBKDF2 pair) each do one whole derivation and
// abort on failure, so a broken run cannot pass for a fast one. Plain benchmarks loop over one
// wrapper, while the ratio benchmarks hand two callables to ratio_loop, which times both itself
// and leaves the quotient in the `ratio` counter. Those must be registered with UseManualTime, or
// the time that ratio_loop sets is not the one reported.
const std::vector<std::uint8_t> kPassword(16, 'p');
// Sixteen bytes is the exact salt length libsodium's Argon2id reads; it takes no length argument,
// so a shorter salt would be read past its end.
const std::vector<std::uint8_t> kSalt(16, 's');
constexpr std::uint32_t kMemoryKib = 65536;
constexpr std::uint32_t kPasses = 3;
// 25 MiB is 26,214,400 bytes, exactly 1600 blocks of kSpeedBlock, so SpeedLoop::run handles the
// same number of bytes as the AEAD call it is compared with.
constexpr std::size_t kPayload = std::size_t{25} << 20;
constexpr std::size_t kSpeedBlock = 16 * 1024;

void ours(std::uint32_t lanes) {
  auto key = derive_pw_key({KdfKind::Argon2id, kMemoryKib, kPasses, lanes}, kPassword, kSalt);
  if (!key) std::abort();
  benchmark::DoNotOptimize(key->data());
}

void sodium_argon2id() {
  // sodium_init picks libsodium's Argon2 code for this processor; later calls return at once.
  if (sodium_init() < 0) std::abort();
  std::uint8_t key[32];
  // libsodium takes memory in bytes, not KiB: 65536 << 10 is 67,108,864 bytes, or 64 MiB. Without
  // the shift the two sides would do different amounts of work.
  if (crypto_pwhash_argon2id(key, sizeof key, reinterpret_cast<const char*>(kPassword.data()), kPassword.size(),
                             kSalt.data(), kPasses, std::size_t{kMemoryKib} << 10,
                             crypto_pwhash_ALG_ARGON2ID13) != 0)
    std::abort();
  benchmark::DoNotOptimize(key);
}

void libargon2_argon2id(std::uint32_t lanes) {
  std::uint8_t key[32];
  // Here memory stays in KiB, and `lanes` sets both the lane count and the number of threads.
  if (argon2id_hash_raw(kPasses, kMemoryKib, lanes, kPassword.data(), kPassword.size(), kSalt.data(), kSalt.size(),
                        key, sizeof key) != ARGON2_OK)
    std::abort();
  benchmark::DoNotOptimize(key);
}

double seconds(auto&& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times ours and the baseline alternately; the reported time is ours.
void ratio_loop(benchmark::State& state, auto&& mine, auto&& theirs) {
  double mine_total = 0, theirs_total = 0;
  // The side that goes first swaps every iteration, so warm caches or clock-speed changes left by
  // one side do not always favour the other. With an even iteration count each side leads equally
  // often, for example 10 times out of 20.
  bool mine_first = true;
  for (auto _ : state) {
    double m, t;
    if (mine_first) {
      m = seconds(mine);
      t = seconds(theirs);
    } else {
      t = seconds(theirs);
      m = seconds(mine);
    }
    mine_first = !mine_first;
    mine_total += m;
    theirs_total += t;
    // Only our share is reported as the iteration time; the baseline shows up solely in the
    // counters.
    state.SetIterationTime(m);
  }
  // A quotient of totals, not a mean of per-iteration ratios, so one noisy short iteration weighs
  // little. Totals of 0.6 s for ours and 0.8 s for the baseline give 0.75.
  state.counters["ratio"] = mine_total / theirs_total;
  state.counters["baseline_s"] = theirs_total / static_cast<double>(state.iterations());
}

void BM_DerivePwKey(benchmark::State& state) {
  for (auto _ : state) ours(static_cast<std::uint32_t>(state.range(0)));
}
BENCHMARK(BM_DerivePwKey)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_DerivePwKeyKernel(benchmark::State& state) {
  const auto kernel = static_cast<Argon2Kernel>(state.range(0));
  // Checked before the loop so that instructions this processor lacks are not executed; the
  // benchmark then shows as skipped instead of crashing the whole program.
  if (!argon2_kernel_supported(kernel)) {
    state.SkipWithError("kernel not supported here");
    return;
  }
  std::uint8_t key[32];
  for (auto _ : state) {
    if (!argon2id({kMemoryKib, kPasses, 1, kernel}, {kPassword, kSalt}, key)) std::abort();
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DerivePwKeyKernel)
    ->Arg(static_cast<int>(Argon2Kernel::Portable))
    ->Arg(static_cast<int>(Argon2Kernel::Ssse3))
    ->Arg(static_cast<int>(Argon2Kernel::Avx2))
    ->Arg(static_cast<int>(Argon2Kernel::Avx512))
    ->Unit(benchmark::kMillisecond);

void BM_SodiumArgon2id(benchmark::State& state) {
  for (auto _ : state) sodium_argon2id();
}
BENCHMARK(BM_SodiumArgon2id)->Unit(benchmark::kMillisecond);

void BM_Libargon2(benchmark::State& state) {
  for (auto _ : state) libargon2_argon2id(static_cast<std::uint32_t>(state.range(0)));
}
BENCHMARK(BM_Libargon2)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_DerivePwKeyP1VsSodiumRatio(benchmark::State& state) {
  ratio_loop(state, [] { ours(1); }, [] { sodium_argon2id(); });
}
// The count is fixed because the library would otherwise choose it from the manual time, which
// leaves out the baseline's half of the work.
BENCHMARK(BM_DerivePwKeyP1VsSodiumRatio)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_DerivePwKeyP4VsLibargon2Ratio(benchmark::State& state) {
  ratio_loop(state, [] { ours(4); }, [] { libargon2_argon2id(4); });
}
BENCHMARK(BM_DerivePwKeyP4VsLibargon2Ratio)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- PBKDF2

// The floor's 300,000 iterations, ours (counted out so that it can stop)
// against OpenSSL's one-call PBKDF2.
constexpr std::uint32_t kPbkdf2Iterations = 300000;

void ours_pbkdf2() {
  // For PBKDF2 the iteration count sits in the slot that holds the memory size for Argon2id, and
  // the remaining two numbers are zero.
  auto key = derive_pw_key({KdfKind::Pbkdf2, kPbkdf2Iterations, 0, 0}, kPassword, kSalt);
  if (!key) std::abort();
  benchmark::DoNotOptimize(key->data());
}

void openssl_pbkdf2() {
  std::uint8_t key[32];
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(kPassword.data()), static_cast<int>(kPassword.size()),
                        kSalt.data(), static_cast<int>(kSalt.size()), static_cast<int>(kPbkdf2Iterations),
                        EVP_sha256(), sizeof key, key) != 1)
    std::abort();
  benchmark::DoNotOptimize(key);
}

void BM_Pbkdf2VsOpenSslRatio(benchmark::State& state) { ratio_loop(state, ours_pbkdf2, openssl_pbkdf2); }
BENCHMARK(BM_Pbkdf2VsOpenSslRatio)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- AES-256-GCM

const Key32& bench_key() {
  static const Key32 key = [] {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(0x42);
    return Key32(bytes);
  }();
  return key;
}
constexpr std::array<std::uint8_t, 12> kIv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// What `openssl speed -evp aes-256-gcm` times: one context, EVP_EncryptUpdate
// over the same 16 KiB block again and again.
struct SpeedLoop {
  // Created by the member initialiser, so it exists before the constructor body sets the cipher,
  // key and IV. The struct owns it and frees it in the destructor.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kSpeedBlock, 0);
  SpeedLoop() {
    if (EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, bench_key().data(), kIv.data()) != 1) std::abort();
  }
  ~SpeedLoop() { EVP_CIPHER_CTX_free(ctx); }
  // Encrypts in place, block after block, without finishing the message, so no tag is produced. A
  // size that is not a multiple of kSpeedBlock is rounded up to whole blocks. The context carries
  // on between calls: 40 iterations of 25 MiB put 1000 MiB through one IV, well below the roughly
  // 64 GiB GCM allows, beyond which OpenSSL would return an error and the program would abort.
  void run(std::size_t bytes) {
    int out_len = 0;
    for (std::size_t done = 0; done < bytes; done += kSpeedBlock)
      if (EVP_EncryptUpdate(ctx, block.data(), &out_len, block.data(), static_cast<int>(kSpeedBlock)) != 1)
        std::abort();
    benchmark::DoNotOptimize(block.data());
  }
};

void BM_AeadEncrypt25MiB(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext(kPayload, 0x61);
  SpeedLoop speed;
  ratio_loop(
      state,
      [&] {
        auto sealed = aead_encrypt(bench_key(), kIv, plaintext);
        if (!sealed) std::abort();
        benchmark::DoNotOptimize(sealed->data());
      },
      [&] { speed.run(kPayload); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
  // The inverse of the time ratio, as both sides handle the same number of bytes: a ratio of 0.8
  // reads as 1.25 times the baseline's throughput.
  state.counters["throughput_vs_speed"] = 1 / state.counters["ratio"];
}
BENCHMARK(BM_AeadEncrypt25MiB)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_AeadDecrypt25MiB(benchmark::State& state) {
  const std::vector<std::uint8_t> plaintext(kPayload, 0x61);
  const auto sealed = aead_encrypt(bench_key(), kIv, plaintext);
  if (!sealed) std::abort();
  SpeedLoop speed;
  // The baseline is still the encrypting loop, so this ratio sets our decryption against OpenSSL's
  // encryption speed.
  ratio_loop(
      state,
      [&] {
        auto opened = aead_decrypt(bench_key(), kIv, *sealed);
        if (!opened) std::abort();
        benchmark::DoNotOptimize(opened->data());
      },
      [&] { speed.run(kPayload); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
  state.counters["throughput_vs_speed"] = 1 / state.counters["ratio"];
}
BENCHMARK(BM_AeadDecrypt25MiB)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lateryn
