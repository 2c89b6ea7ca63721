// Reading and writing a capsule document that carries a 25 MiB ciphertext as
// hex, next to simdjson parsing the same text. Every open, verify and seal
// goes through these paths, so they must stay near memory speed.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <random>

#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"

namespace {

using lateryn::JsonValue;

// Builds one capsule-shaped document, serialises it once as pretty JSON, and times parsing that
// text with the project's parser and with simdjson, then writing the document in both layouts. The
// document and its text are function-local statics, created on first use and shared by the
// benchmarks, so both parsers read the same characters. A fixed seed keeps the content equal from
// run to run.
constexpr std::size_t kPayloadBytes = 25 * 1024 * 1024;

JsonValue make_document() {
  std::vector<std::uint8_t> ciphertext(kPayloadBytes);
  std::mt19937_64 rng(7);
  for (auto& b : ciphertext) b = static_cast<std::uint8_t>(rng());
  JsonValue doc;
  doc["v"] = JsonValue::from_unsigned(2);
  doc["kind"] = JsonValue{"lateryn.capsule"};
  doc["alg"]["sym"] = JsonValue{"AES-256-GCM"};
  doc["alg"]["kdf"] = JsonValue{"argon2id"};
  doc["alg"]["kdfParams"]["m"] = JsonValue::from_unsigned(65536);
  doc["alg"]["kdfParams"]["t"] = JsonValue::from_unsigned(3);
  doc["alg"]["kdfParams"]["p"] = JsonValue::from_unsigned(1);
  doc["alg"]["kdfParams"]["dkLen"] = JsonValue::from_unsigned(32);
  doc["alg"]["combine"] = JsonValue{"HKDF-SHA256"};
  doc["salt"] = JsonValue{"000102030405060708090a0b0c0d0e0f"};
  doc["payload"]["iv"] = JsonValue{"000102030405060708090a0b"};
  // Two hex digits per byte make this one string 52,428,800 characters long, so it dominates every
  // timing here.
  doc["payload"]["ciphertext"] = JsonValue{lateryn::to_hex(ciphertext)};
  doc["payload"]["hash"] = JsonValue{"sha256:" + std::string(64, '0')};
  JsonValue beacon;
  beacon["id"] = JsonValue{"drand-quicknet"};
  beacon["type"] = JsonValue{"drand"};
  beacon["round"] = JsonValue::from_unsigned(1000);
  beacon["tl"] = JsonValue{"-----BEGIN AGE ENCRYPTED FILE-----\r\n...\r\n-----END AGE ENCRYPTED FILE-----\r\n"};
  doc["unlock"]["at"] = JsonValue{"2036-01-01T00:00:00Z"};
  doc["unlock"]["policy"] = JsonValue{"anyOf"};
  doc["unlock"]["beacons"] = JsonValue{JsonValue::Array{beacon}};
  doc["storage"] = JsonValue{JsonValue::Array{}};
  doc["proofs"] = JsonValue{JsonValue::Array{}};
  return doc;
}

const JsonValue& document() {
  static const JsonValue doc = make_document();
  return doc;
}

const std::string& document_text() {
  static const std::string text = lateryn::write_pretty_json(document());
  return text;
}

void BM_ParseJson(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto parsed = lateryn::parse_json(text);
    // The parsed tree is local to the iteration, so freeing it is part of the measured time.
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SimdjsonDomParse(benchmark::State& state) {
  const std::string& text = document_text();
  // simdjson reads in wide steps and needs spare bytes after the input, so the text is copied into
  // a padded buffer before the loop, and that copy is not timed.
  simdjson::padded_string padded(text);
  // Reused across iterations, which lets simdjson keep its internal buffers, while parse_json
  // returns a new result on each call.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    auto error = parser.parse(padded).get(root);
    if (error) state.SkipWithError("simdjson failed");
    // Touch the big string so the comparison includes reaching the payload.
    std::string_view ciphertext;
    error = root["payload"]["ciphertext"].get(ciphertext);
    benchmark::DoNotOptimize(ciphertext);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WritePrettyJson(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new string every time, so allocating and releasing the output is included.
    std::string text = lateryn::write_pretty_json(document());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_WriteCompactJson(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = lateryn::write_compact_json(document());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Uses the size of the last output, which holds for every iteration because the document does
  // not change. Compact text has less whitespace than the pretty form, so each writer's rate is
  // based on its own output size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePrettyJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompactJson)->Unit(benchmark::kMillisecond);

}  // namespace
