#include "jobs/pack_job.hpp"

#include <cerrno>
#include <filesystem>

#include "jobs/capsule_file.hpp"
#include "jobs/file_io.hpp"
#include "jobs/read_limits.hpp"
#include "jobs/texts.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn::jobs {
namespace {

// The beacon to embed, or why not. Only one that opens the capsule goes into
// its page: the lock's round and a genuine signature. The randomness of a
// round is the SHA-256 of its signature; a page that shows it must not show
// anything else.
Expected<EmbeddedBeacon, std::string> read_beacon(const std::string& path, std::uint64_t lock_round) {
  auto text = read_whole_file(path_from_utf8(path), kLargestProofFile);
  if (!text && text.error() == EFBIG)
    return texts::cannot_read_proof_file(path) + ": " + texts::larger_than_any_proof(kLargestProofFile >> 10);
  if (!text) return texts::cannot_read_proof_file(path) + ": " + os_error_text(text.error());
  const auto proof = parse_round_signature(text.value());
  // The proof reader takes the round and signature only; the randomness is looked up beside it.
  const auto answer = parse_json(text.value());
  const JsonValue* randomness = answer ? answer->find("randomness") : nullptr;
  if (!proof || !randomness || !randomness->is_string())
    return texts::beacon_shape(path);
  if (proof->round != lock_round)
    return texts::beacon_round_mismatch(path, proof->round, lock_round);
  if (auto checked = verify_round_signature(kQuicknetPublicKey, proof->round, proof->signature); !checked)
    return path + ": " + checked.error().display();
  const auto signature = from_hex(proof->signature);
  const std::string expected_randomness = to_hex(sha256(*signature));
  if (from_hex(*randomness->as_string()) != from_hex(expected_randomness))
    return texts::randomness_mismatch(path);
  return EmbeddedBeacon{proof->round, to_hex(*signature), expected_randomness};
}

JobResult failure(std::string text) { return {false, std::move(text)}; }

}  // namespace

JobResult run_pack_job(const PackJobRequest& request) {
  const std::filesystem::path output = path_from_utf8(request.output_path);
  auto loaded = load_capsule_document(path_from_utf8(request.capsule_path));
  if (!loaded) return failure(loaded.error().joined());
  // The container writer reads only what it needs; a page must carry only a
  // capsule that the opener and every other reader accept.
  const auto capsule = validate_capsule(loaded->document);
  if (!capsule)
    return failure(texts::capsule_not_valid(display_path(request.capsule_path), capsule.error().display()));

  ContainerOptions options;
  options.capsule_json = loaded->text;
  options.capsule_document = &loaded->document;
  options.title = request.title;
  if (request.beacon_path) {
    auto beacon = read_beacon(*request.beacon_path, capsule->beacons.front().round);
    if (!beacon) return failure(std::move(beacon).error());
    options.embedded_beacon = std::move(beacon).value();
  }
  auto container = build_container(options);
  if (!container) return failure(texts::container_failed(container.error().display()));
  if (auto written = write_file_replacing(output, container.value()); !written)
    return failure(texts::cannot_write(display_path(output)) + ": " + os_error_text(written.error()));
  return {true, texts::container_written(display_path(output))};
}

}  // namespace lateryn::jobs
