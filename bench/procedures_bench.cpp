// Sealing and opening whole capsules at 1 KiB, 1 MiB and 25 MiB.
//
// Both operations are dominated by one 64 MiB Argon2id derivation, which does
// not depend on the payload. What does is measured as the time beyond that
// derivation (derive_pw_key is timed in the same run and subtracted) per MiB
// of payload, next to the floor for the same bytes: one AES-256-GCM pass
// plus hex encoding (x_aes_gcm_hex is the ratio). At 1 KiB the time beyond
// the derivation is the fixed cost of the pairings, not a per-MiB cost.
//
// Peak memory is measured in a forked child per operation: the kernel's
// high-water mark is reset, the operation runs once, and the growth over
// the resident size before it is reported, in MiB and in payload sizes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "capsule/envelope.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/capsule/open.hpp"
#include "lateryn/capsule/seal.hpp"
#include "lateryn/capsule/verify.hpp"
#include "tests/support/quicknet.hpp"

namespace {

using namespace lateryn;
// The machine is shared, so time is taken as this thread's CPU time (user
// and system, page faults included) rather than wall time. Everything timed
// here runs on the calling thread (Argon2id with one lane uses no workers).
struct ThreadCpuClock {
  using time_point = double;
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
};
using Clock = ThreadCpuClock;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::uint64_t kRound = 1000;
constexpr std::string_view kRound1000Signature = lateryn::test::quicknet::kRound1000.signature;
constexpr std::string_view kPassword = "correct horse battery staple";

std::vector<std::uint8_t> random_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937_64 rng(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

double seconds_since(Clock::time_point start) { return Clock::now() - start; }

SealRequest request_for(std::span<const std::uint8_t> plaintext) {
  SealRequest request;
  request.beacons.push_back(BeaconDescriptor{"drand-quicknet", quicknet_chain()});
  request.unlock_at = OffsetDateTime{round_instant(quicknet_chain(), kRound), 0, 0};
  JsonValue metadata;
  metadata["name"] = "payload.bin";
  request.metadata = std::move(metadata);
  request.plaintext = plaintext;
  request.password = as_bytes(kPassword);
  return request;
}

std::vector<BeaconSource> sources() {
  return {BeaconSource{"drand-quicknet", quicknet_chain(), RoundSignature{kRound, std::string(kRound1000Signature)}}};
}

// Noise on a shared machine only ever adds time, so every figure below is
// the fastest of several runs.
double fastest(std::vector<double> runs) { return *std::min_element(runs.begin(), runs.end()); }

// The fastest of a few derivations with the sealer's parameters.
double kdf_seconds() {
  static const double seconds = [] {
    const KdfParams params{KdfKind::Argon2id, 65536, 3, 1};
    const std::array<std::uint8_t, 16> salt{};
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) {
      const auto start = Clock::now();
      auto key = derive_pw_key(params, as_bytes(kPassword), salt);
      benchmark::DoNotOptimize(key);
      runs.push_back(seconds_since(start));
    }
    return fastest(runs);
  }();
  return seconds;
}

// The floor: one AES-256-GCM pass over the bytes and their hex text.
double aes_gcm_hex_seconds(std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out(plaintext.size() + 16);
  const std::array<std::uint8_t, 32> key{1};
  const std::array<std::uint8_t, 12> iv{2};
  const auto start = Clock::now();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int length = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(ctx, out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + length, &length);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size());
  EVP_CIPHER_CTX_free(ctx);
  std::string hex = to_hex(out);
  benchmark::DoNotOptimize(hex.data());
  return seconds_since(start);
}

double floor_seconds_per_mib(std::size_t size) {
  const auto bytes = random_bytes(size);
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(aes_gcm_hex_seconds(bytes));
  return fastest(runs) / (static_cast<double>(size) / kMiB);
}

void report_beyond_kdf(benchmark::State& state, const std::vector<double>& runs, std::size_t size) {
  const double mib = static_cast<double>(size) / kMiB;
  const double beyond = fastest(runs) - kdf_seconds();
  const double beyond_per_mib = beyond / mib;
  state.counters["kdf_ms"] = kdf_seconds() * 1e3;
  state.counters["beyond_kdf_ms"] = beyond * 1e3;
  state.counters["beyond_kdf_ms_per_MiB"] = beyond_per_mib * 1e3;
  const double floor = floor_seconds_per_mib(size);
  state.counters["aes_gcm_hex_ms_per_MiB"] = floor * 1e3;
  state.counters["x_aes_gcm_hex"] = beyond_per_mib / floor;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_DerivePwKey(benchmark::State& state) {
  const KdfParams params{KdfKind::Argon2id, 65536, 3, 1};
  const std::array<std::uint8_t, 16> salt{};
  for (auto _ : state) {
    auto key = derive_pw_key(params, as_bytes(kPassword), salt);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DerivePwKey)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SealCapsule(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto plaintext = random_bytes(size);
  const SealRequest request = request_for(plaintext);
  std::vector<double> runs;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto capsule = seal_capsule(request);
    runs.push_back(seconds_since(start));
    if (!capsule) state.SkipWithError(capsule.error().display().c_str());
    benchmark::DoNotOptimize(capsule);
  }
  report_beyond_kdf(state, runs, size);
}

void BM_OpenCapsule(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto plaintext = random_bytes(size);
  auto capsule = seal_capsule(request_for(plaintext));
  if (!capsule) {
    state.SkipWithError(capsule.error().display().c_str());
    return;
  }
  const auto beacon_sources = sources();
  std::vector<double> runs;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto opened = open(*capsule, beacon_sources, as_bytes(kPassword));
    runs.push_back(seconds_since(start));
    if (!opened) state.SkipWithError(opened.error().display().c_str());
    benchmark::DoNotOptimize(opened);
  }
  report_beyond_kdf(state, runs, size);
}

// The report runs on the interface thread, so it must stay quick even for the
// largest capsule: it validates, decodes and hashes, and derives nothing.
void BM_Verify(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto plaintext = random_bytes(size);
  auto capsule = seal_capsule(request_for(plaintext));
  if (!capsule) {
    state.SkipWithError(capsule.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    VerifyReport report = verify(capsule->document);
    if (!report.valid) state.SkipWithError("report not valid");
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

constexpr std::int64_t kKiB = 1024;
BENCHMARK(BM_Verify)->Arg(25 * kKiB * kKiB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SealCapsule)->Arg(kKiB)->Arg(kKiB * kKiB)->Arg(25 * kKiB * kKiB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenCapsule)->Arg(kKiB)->Arg(kKiB * kKiB)->Arg(25 * kKiB * kKiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---------------------------------------------------------------- peak memory

std::int64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.starts_with(prefix)) return std::stoll(line.substr(prefix.size()));
  return -1;
}

// Resets the high-water mark to the current resident size.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// Runs `work` in a child process and returns the growth of its peak resident
// size over the size just before `work`, in KiB (negative on failure).
template <class Prepare, class Work>
std::int64_t child_peak_growth_kib(Prepare prepare, Work work) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    auto prepared = prepare();
    std::int64_t growth = -1;
    if (reset_peak()) {
      const std::int64_t before = status_kib("VmRSS");
      if (work(prepared)) growth = status_kib("VmHWM") - before;
    }
    (void)!write(pipe_fds[1], &growth, sizeof growth);
    _exit(0);
  }
  close(pipe_fds[1]);
  std::int64_t growth = -1;
  if (read(pipe_fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
  return growth;
}

void report_peak(benchmark::State& state, std::int64_t growth_kib, std::size_t size) {
  if (growth_kib < 0) {
    state.SkipWithError("peak measurement failed");
    return;
  }
  const double growth_mib = static_cast<double>(growth_kib) / 1024.0;
  state.counters["peak_growth_MiB"] = growth_mib;
  // In payload sizes; Argon2id's 64 MiB count too when the peak falls inside the derivation.
  state.counters["peak_growth_payloads"] = growth_mib / (static_cast<double>(size) / kMiB);
}

// Peak while sealing: the caller's plaintext is counted (it is allocated
// after the mark), the returned capsule as well.
void BM_SealPeakMemory(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::int64_t growth = -1;
  for (auto _ : state) {
    growth = child_peak_growth_kib([] { return 0; },
                                   [size](int) {
                                     const auto plaintext = random_bytes(size);
                                     return static_cast<bool>(seal_capsule(request_for(plaintext)));
                                   });
  }
  report_peak(state, growth, size);
}

// Peak while opening: the capsule (its ciphertext hex twice: the record's
// field and its document) exists before the mark; the plaintext that open
// returns is counted.
void BM_OpenPeakMemory(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::int64_t growth = -1;
  for (auto _ : state) {
    growth = child_peak_growth_kib(
        [size] {
          const auto plaintext = random_bytes(size);
          auto capsule = seal_capsule(request_for(plaintext));
          return capsule ? std::optional<CapsuleV2>(std::move(*capsule)) : std::nullopt;
        },
        [](const std::optional<CapsuleV2>& capsule) {
          return capsule && static_cast<bool>(open(*capsule, sources(), as_bytes(kPassword)));
        });
  }
  report_peak(state, growth, size);
}

BENCHMARK(BM_SealPeakMemory)->Arg(25 * kKiB * kKiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenPeakMemory)->Arg(25 * kKiB * kKiB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
