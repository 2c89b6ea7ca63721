// Container writer and reader at the inline ceiling: a capsule whose payload
// is 25 MiB of ciphertext, carried as 50 MiB of hex.
#include <benchmark/benchmark.h>

#include <random>

#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn {
namespace {

const std::string& ceiling_capsule() {
  static const std::string text = [] {
    std::vector<std::uint8_t> ciphertext(kInlineCiphertextCeiling);
    std::mt19937_64 rng(7);
    for (auto& b : ciphertext) b = static_cast<std::uint8_t>(rng());
    JsonValue doc;
    doc["v"] = JsonValue::from_unsigned(2);
    doc["kind"] = "lateryn.capsule";
    doc["alg"]["kdfParams"]["m"] = JsonValue::from_unsigned(65536);
    doc["alg"]["kdfParams"]["t"] = JsonValue::from_unsigned(3);
    doc["alg"]["kdfParams"]["p"] = JsonValue::from_unsigned(1);
    doc["alg"]["kdfParams"]["dkLen"] = JsonValue::from_unsigned(32);
    doc["payload"]["ciphertext"] = to_hex(ciphertext);
    doc["unlock"]["at"] = "2030-01-01T00:00:00Z";
    doc["unlock"]["policy"] = "anyOf";
    JsonValue lock;
    lock["id"] = "drand-quicknet";
    lock["type"] = "drand";
    lock["round"] = JsonValue::from_unsigned(66884212);
    lock["tl"] = "-----BEGIN AGE ENCRYPTED FILE-----\r\n...\r\n-----END AGE ENCRYPTED FILE-----\r\n";
    doc["unlock"]["beacons"] = JsonValue::Array{lock};
    return write_pretty_json(doc);
  }();
  return text;
}

void BM_BuildContainer(benchmark::State& state) {
  ContainerOptions options;
  options.capsule_json = ceiling_capsule();
  std::size_t size = 0;
  bool allocated_once = true;
  for (auto _ : state) {
    auto zip = build_container(options);
    if (!zip.ok()) {
      state.SkipWithError(zip.error().display().c_str());
      return;
    }
    size = zip->size();
    allocated_once = allocated_once && zip->capacity() == zip->size();
    benchmark::DoNotOptimize(zip->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * options.capsule_json.size()));
  state.counters["capsule_MB"] = static_cast<double>(options.capsule_json.size()) / 1e6;
  state.counters["archive_MB"] = static_cast<double>(size) / 1e6;
  // 1 when every archive buffer was reserved at exactly its final size.
  state.counters["exact_alloc"] = allocated_once ? 1 : 0;
}
BENCHMARK(BM_BuildContainer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The way the seal job writes: streamed to a sink (here one that only counts),
// from the parsed document it already holds, with no buffer of the archive's size.
void BM_StreamContainer(benchmark::State& state) {
  struct CountingSink final : ContainerSink {
    bool write(std::span<const std::uint8_t> bytes) override {
      size += bytes.size();
      benchmark::DoNotOptimize(bytes.data());
      return true;
    }
    bool rewrite(std::uint64_t, std::span<const std::uint8_t>) override { return true; }
    std::uint64_t size = 0;
  };
  static const JsonValue document = parse_json(ceiling_capsule()).value();
  ContainerOptions options;
  options.capsule_json = ceiling_capsule();
  options.capsule_document = &document;
  std::uint64_t size = 0;
  for (auto _ : state) {
    CountingSink sink;
    if (auto built = build_container(options, sink); !built) {
      state.SkipWithError(built.error().display().c_str());
      return;
    }
    size = sink.size;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * options.capsule_json.size()));
  state.counters["archive_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_StreamContainer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The container of the ceiling capsule, built once for the readers' benchmarks.
const Result<std::vector<std::uint8_t>>& ceiling_container() {
  static const auto zip = [] {
    ContainerOptions options;
    options.capsule_json = ceiling_capsule();
    return build_container(options);
  }();
  return zip;
}

void BM_ExtractCapsuleJson(benchmark::State& state) {
  const auto& zip = ceiling_container();
  if (!zip.ok()) {
    state.SkipWithError(zip.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto text = extract_capsule_json(*zip);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ceiling_capsule().size()));
  state.counters["archive_MB"] = static_cast<double>(zip->size()) / 1e6;
}
BENCHMARK(BM_ExtractCapsuleJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// What verifying a container adds to reading its capsule: every manifest
// digest, and the page compared with the one the writer makes.
void BM_CheckContainer(benchmark::State& state) {
  const auto& zip = ceiling_container();
  if (!zip.ok()) {
    state.SkipWithError(zip.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto problems = check_container(*zip);
    if (!problems.empty()) {
      state.SkipWithError(problems.front().c_str());
      return;
    }
    benchmark::DoNotOptimize(problems);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zip->size()));
  state.counters["archive_MB"] = static_cast<double>(zip->size()) / 1e6;
}
BENCHMARK(BM_CheckContainer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lateryn
