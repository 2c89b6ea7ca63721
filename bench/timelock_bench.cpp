// lock_secret and unlock_secret next to blst's own one-shot verifier on the
// same quicknet signature; the run ends with each as a ratio to that verifier
// (goals: lock at most 1.2x, unlock at most 2.0x).

#include <benchmark/benchmark.h>
#include <blst.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "lateryn/timelock/beacon.hpp"
#include "timelock/bls12381.hpp"
#include "lateryn/base/hex.hpp"
#include "timelock/timelock.hpp"
#include "tests/support/quicknet.hpp"

namespace {

using namespace lateryn;

constexpr std::uint64_t kRound = 1000;
constexpr std::string_view kSignature = lateryn::test::quicknet::kRound1000.signature;

// Byte i holds the value i, so both benchmarks lock the same fixed key in each run.
Key32 secret() {
  Key32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// The key (in G2) and the signature (in G1) are decompressed and the round message computed before
// the loop, so the baseline times the verifier call alone.
void BM_BlstCoreVerify(benchmark::State& state) {
  const auto pk_bytes = from_hex(kQuicknetPublicKey).value();
  const auto sig_bytes = from_hex(kSignature).value();
  blst_p2_affine pk;
  blst_p1_affine sig;
  blst_p2_uncompress(&pk, pk_bytes.data());
  blst_p1_uncompress(&sig, sig_bytes.data());
  const Sha256Digest message = bls::round_message(kRound);
  for (auto _ : state) {
    // The `true` asks blst to hash the message to the curve rather than use the shorter encoding,
    // and the closing nullptr and 0 mean no augmentation. That hashing is part of the timed call.
    const BLST_ERROR result = blst_core_verify_pk_in_g2(
        &pk, &sig, true, message.data(), message.size(),
        reinterpret_cast<const std::uint8_t*>(kQuicknetSignatureDst.data()), kQuicknetSignatureDst.size(), nullptr, 0);
    // A run marked with an error is left out by RatioReporter, so it never enters a ratio.
    if (result != BLST_SUCCESS) state.SkipWithError("blst refused the signature");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BlstCoreVerify)->Unit(benchmark::kMicrosecond);

// Chain, key and random source are set up once; an iteration pays only for lock_secret.
void BM_LockSecret(benchmark::State& state) {
  const ChainInfo chain = quicknet_chain();
  const Key32 key = secret();
  const RandomSource random = os_random();
  for (auto _ : state) {
    auto tl = lock_secret(chain, kRound, key, random);
    if (!tl.ok()) state.SkipWithError("lock failed");
    benchmark::DoNotOptimize(tl);
  }
}
BENCHMARK(BM_LockSecret)->Unit(benchmark::kMicrosecond);

// Locks once outside the loop, then opens that same text each time with the known signature of
// kRound. The round in the proof has to match the locked one.
void BM_UnlockSecret(benchmark::State& state) {
  const ChainInfo chain = quicknet_chain();
  const std::string tl = lock_secret(chain, kRound, secret(), os_random()).value();
  const RoundSignature proof{kRound, std::string(kSignature)};
  for (auto _ : state) {
    auto opened = unlock_secret(chain, kRound, tl, proof);
    if (!opened.ok()) state.SkipWithError("unlock failed");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_UnlockSecret)->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps each benchmark's CPU time per iteration (the median
// when repeated) for the ratios: the work is single-threaded, and CPU time
// stays honest on a busy machine.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // OO_None turns off the colour and tabular options of the console output.
  RatioReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // Repetitions also yield aggregates such as mean and stddev; only the median is taken. A
      // plain iteration run counts only when there is a single repetition, so repeated runs cannot
      // overwrite each other under the same name.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1))
        times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// An invocation that sets no repetition count gets the three default flags placed ahead of its own
// arguments. After the benchmarks the ratios are printed, and a missed goal does not change the
// exit status.
int main(int argc, char** argv) {
  // Interleaved repetitions by default, so that a burst of load elsewhere hits all three alike.
  std::vector<char*> args(argv, argv + argc);
  // These are named, writable strings because args holds bare char pointers into them; they must
  // outlive Initialize.
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  if (std::none_of(args.begin(), args.end(), [](const char* a) { return std::string_view(a).starts_with("--benchmark_repetitions"); }))
    args.insert(args.begin() + 1, {repetitions.data(), interleaving.data(), aggregates.data()});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so what remains beyond the program's name
  // is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& times = reporter.times();
  const auto baseline = times.find("BM_BlstCoreVerify");
  // The baseline is missing when a filter left it out or its run failed. Without it there is
  // nothing to divide by, so the ratios are skipped and the exit status stays 0.
  if (baseline == times.end() || baseline->second <= 0) return 0;
  const struct {
    const char* name;
    double goal;
  } goals[] = {{"BM_LockSecret", 1.2}, {"BM_UnlockSecret", 2.0}};
  for (const auto& g : goals) {
    const auto found = times.find(g.name);
    if (found == times.end()) continue;
    // All three benchmarks report in microseconds, so the units cancel: 300 over 200 gives 1.50x,
    // which misses the lock goal of 1.2 but meets the unlock goal of 2.0. The test uses the
    // unrounded ratio, so 1.204 prints as 1.20x and still misses 1.2.
    const double ratio = found->second / baseline->second;
    std::printf("%-16s %.2fx blst_core_verify_pk_in_g2 (goal <= %.1fx): %s\n", g.name, ratio, g.goal,
                ratio <= g.goal ? "met" : "MISSED");
  }
  return 0;
}
