// Canonical serialisation and the capsule digest over a document whose
// payload ciphertext (25 MiB) is held inline as hex, the largest shape a
// capsule takes.

#include <benchmark/benchmark.h>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/canonical.hpp"
#include "lateryn/base/hex.hpp"

namespace lateryn {
namespace {

constexpr std::size_t kCiphertextBytes = 25u << 20;

JsonValue large_document() {
  std::vector<std::uint8_t> ciphertext(kCiphertextBytes);
  std::uint32_t state = 0x9e3779b9u;
  for (auto& byte : ciphertext) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  JsonValue document;
  document["v"] = JsonValue::from_unsigned(2);
  document["kind"] = "lateryn.capsule";
  document["alg"]["sym"] = "AES-256-GCM";
  document["alg"]["kdf"] = "argon2id";
  document["alg"]["combine"] = "HKDF-SHA256";
  document["alg"]["kdfParams"]["m"] = JsonValue::from_unsigned(65536);
  document["alg"]["kdfParams"]["t"] = JsonValue::from_unsigned(3);
  document["alg"]["kdfParams"]["p"] = JsonValue::from_unsigned(1);
  document["alg"]["kdfParams"]["dkLen"] = JsonValue::from_unsigned(32);
  document["salt"] = std::string(32, 'a');
  document["payload"]["iv"] = std::string(24, 'b');
  document["payload"]["ciphertext"] = to_hex(ciphertext);
  document["payload"]["hash"] = "sha256:" + std::string(64, 'c');
  JsonValue beacon;
  beacon["id"] = "drand-quicknet";
  beacon["type"] = "drand";
  beacon["chainHash"] = kQuicknetChainHash;
  beacon["round"] = JsonValue::from_unsigned(66884212);
  beacon["tl"] = "-----BEGIN AGE ENCRYPTED FILE-----\r\n" + std::string(400, 'Q') + "\r\n-----END AGE ENCRYPTED FILE-----\r\n";
  document["unlock"]["at"] = "2030-01-01T00:00:00Z";
  document["unlock"]["policy"] = "anyOf";
  document["unlock"]["beacons"] = JsonValue::Array{beacon};
  document["metaEnc"]["iv"] = std::string(24, 'd');
  document["metaEnc"]["ct"] = std::string(600, 'e');
  document["storage"] = JsonValue::Array{};
  document["proofs"] = JsonValue::Array{};
  return document;
}

const JsonValue& document() {
  static const JsonValue value = large_document();
  return value;
}

std::size_t canonical_size() {
  static const std::size_t size = canonical_json(document())->size();
  return size;
}

// A fresh result every time, as callers use it. Each call writes into
// memory the process has never touched, so the figure includes the kernel's
// first-touch page faults; BM_FreshMemoryCopy measures that floor alone.
void BM_CanonicalJson(benchmark::State& state) {
  const JsonValue& value = document();
  for (auto _ : state) {
    auto text = canonical_json(value);
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * canonical_size()));
}
BENCHMARK(BM_CanonicalJson)->Unit(benchmark::kMillisecond);

// The writer itself: the same output into one buffer reused across calls.
void BM_AppendCanonicalJson(benchmark::State& state) {
  const JsonValue& value = document();
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!append_canonical_json(out, value).ok()) state.SkipWithError("refused");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * canonical_size()));
}
BENCHMARK(BM_AppendCanonicalJson)->Unit(benchmark::kMillisecond);

// Copying the same number of bytes into a fresh allocation: no writer can
// produce a new buffer faster than this.
void BM_FreshMemoryCopy(benchmark::State& state) {
  const std::string source(canonical_size(), 'a');
  for (auto _ : state) {
    std::string copy;
    copy.reserve(source.size());
    copy.append(source);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_FreshMemoryCopy)->Unit(benchmark::kMillisecond);

// Bytes processed counts the canonical text that is digested.
void BM_CapsuleHash(benchmark::State& state) {
  const JsonValue& value = document();
  for (auto _ : state) {
    auto hash = capsule_hash(value);
    benchmark::DoNotOptimize(hash->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * canonical_size()));
}
BENCHMARK(BM_CapsuleHash)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lateryn
