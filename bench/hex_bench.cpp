// The hex loops at capsule scale (25 MiB of bytes, 50 MiB of text): the
// portable reference next to the variant this processor runs.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "lateryn/base/hex.hpp"
#include "base/hex_kernels.hpp"

namespace lateryn {
namespace {

// Runs the encode, validate and decode kernels over one shared data set, with the benchmark
// argument choosing the kernel table. The bytes come from a generator with a fixed seed and the
// text is their hex form, each built on first use and then kept, so both variants see identical
// input in every run.
constexpr std::size_t kBytes = std::size_t{25} << 20;

const std::vector<std::uint8_t>& bytes() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> out(kBytes);
    std::mt19937_64 rng(1);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
  }();
  return data;
}

const std::string& text() {
  static const std::string data = to_hex(bytes());
  return data;
}

const hex_kernels::Kernels& kernels(const benchmark::State& state) {
  return state.range(0) == 0 ? hex_kernels::kPortable : hex_kernels::best();
}

void BM_Encode(benchmark::State& state) {
  const auto& k = kernels(state);
  std::string out(2 * kBytes, '\0');
  for (auto _ : state) {
    k.encode(bytes().data(), kBytes, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  // Shows which variant ran, since the best one depends on the processor.
  state.SetLabel(k.name);
  // Counts raw bytes, whereas validate and decode count hex characters. For equal times their
  // rates therefore read twice as high.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_Validate(benchmark::State& state) {
  const auto& k = kernels(state);
  for (auto _ : state) benchmark::DoNotOptimize(k.validate(text().data(), text().size()));
  state.SetLabel(k.name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_Decode(benchmark::State& state) {
  const auto& k = kernels(state);
  std::vector<std::uint8_t> out(kBytes);
  // The length passed is the number of output bytes, half the number of characters in the text.
  for (auto _ : state) benchmark::DoNotOptimize(k.decode(text().data(), kBytes, out.data()));
  state.SetLabel(k.name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

// Argument 0: the portable loops; 1: the best variant available.
BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lateryn
