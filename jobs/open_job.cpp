#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>

#include "jobs/capsule_file.hpp"
#include "jobs/file_io.hpp"
#include "jobs/jobs.hpp"
#include "jobs/output_naming.hpp"
#include "jobs/texts.hpp"
#include "jobs/unlock_text.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/capsule/open.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::jobs {
namespace {

// A failure shown as its message and each cause after ": ".
JobResult failure(const AppError& error) { return {false, error.joined()}; }

// The proof for one lock: nothing for an empty field, else the parsed Beacon Proof.
Expected<std::optional<RoundSignature>, AppError> read_proof(const std::string& field) {
  const std::string text = trim(field);
  if (text.empty()) return std::optional<RoundSignature>{};
  std::string json = text;
  if (text.front() != '{') {
    auto file = read_whole_file(text);
    if (!file) return AppError{texts::cannot_read_proof_file(display_path(text)), {os_error_text(file.error())}};
    json = std::move(file).value();
    if (!is_valid_utf8(json))
      return AppError{texts::cannot_read_proof_file(display_path(text)), {"stream did not contain valid UTF-8"}};
  }
  auto proof = parse_round_signature(json);
  if (!proof)
    return AppError{std::string(texts::kProofShape), {proof.error().display()}};
  return std::optional<RoundSignature>{std::move(proof).value()};
}

// Plaintext is for its owner's eyes only, whatever the umask allows.
constexpr unsigned kOpenedFileMode = 0600;

// The longest file name the folder takes, in bytes.
std::size_t name_limit(const std::filesystem::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// Writes the plaintext under the first free automatic name; never replaces a
// file. Names too long for the folder (the capsule's own, or its
// "(restored …)" variants) give way to the fallback name.
Expected<std::filesystem::path, AppError> write_with_automatic_name(const std::filesystem::path& capsule_path,
                                                                    const JsonValue* metadata,
                                                                    std::span<const std::uint8_t> plaintext) {
  const std::filesystem::path folder =
      capsule_path.has_parent_path() ? capsule_path.parent_path() : std::filesystem::path(".");
  const std::size_t limit = name_limit(folder);
  const std::string preferred = opened_file_name(capsule_path, metadata);
  std::vector<std::string> bases{preferred};
  if (preferred != kFallbackOpenedName) bases.emplace_back(kFallbackOpenedName);
  for (const std::string& base : bases) {
    for (const std::string& name : restored_name_candidates(base)) {
      if (name.size() > limit) continue;
      const std::filesystem::path target = folder / name;
      // Skip what is known to exist; when the system cannot tell (a folder that
      // cannot be searched), the write below reports the reason.
      struct stat info {};
      if (::lstat(target.c_str(), &info) == 0) continue;
      auto written = write_new_file(target, plaintext, kOpenedFileMode);
      if (written) return target;
      // Appeared meanwhile, or too long after all: try the next name.
      if (written.error() == EEXIST || written.error() == ENAMETOOLONG) continue;
      return AppError{texts::cannot_write(display_path(target)), {os_error_text(written.error())}};
    }
  }
  return AppError{texts::cannot_write(display_path(folder / preferred)), {std::string(texts::kNoFreeName)}};
}

}  // namespace

static JobResult open_steps(OpenJobRequest& request) {
  const std::string path_text = trim(request.capsule_path);
  const std::filesystem::path capsule_path(path_text);

  if (!request.capsule) {
    auto loaded = load_capsule(capsule_path);
    if (!loaded) return failure(loaded.error());
    request.capsule = std::move(loaded).value();
  }
  const CapsuleV2& capsule = *request.capsule;

  std::vector<BeaconSource> sources;
  bool any_proof = false;
  for (const BeaconEntry& lock : capsule.beacons) {
    BeaconSource source{lock.id, quicknet_chain(), std::nullopt};
    for (const ProofEntry& entry : request.proofs) {
      if (entry.lock_id != lock.id) continue;
      auto proof = read_proof(entry.proof_text);
      if (!proof) return failure(proof.error());
      source.proof = std::move(proof).value();
      break;
    }
    any_proof = any_proof || source.proof.has_value();
    sources.push_back(std::move(source));
  }
  if (!any_proof)
    return failure({std::string(texts::kNoProof), {}});

  const CancelFlag* cancel = request.cancel.get();
  auto opened = open(capsule, sources, request.password.bytes(), cancel);
  if (cancel_requested(cancel)) {
    if (opened) wipe(opened->plaintext);
    return {false, std::string(texts::kOperationCancelled)};  // nothing written
  }
  if (!opened) return failure({texts::open_refused(opened.error().display()), {}});
  // The plaintext buffer is wiped however the job ends, before it is freed.
  struct PlaintextWiper {
    std::vector<std::uint8_t>& bytes;
    ~PlaintextWiper() { wipe(bytes); }
  } plaintext_wiper{opened->plaintext};
  const JsonValue* metadata = opened->metadata ? &*opened->metadata : nullptr;

  std::filesystem::path written_path;
  const std::string output_text = trim(request.output_path);
  if (!output_text.empty()) {
    written_path = output_text;
    if (auto written = write_file_replacing(written_path, opened->plaintext, kOpenedFileMode); !written)
      return failure({texts::cannot_write(display_path(written_path)), {os_error_text(written.error())}});
  } else {
    auto written = write_with_automatic_name(capsule_path, metadata, opened->plaintext);
    if (!written) return failure(written.error());
    written_path = written.value();
  }

  std::string message = texts::opened(opened->plaintext.size(), display_path(written_path));
  if (metadata) message += texts::opened_metadata(write_compact_json(*metadata));
  return {true, message};
}

JobResult run_open_job(OpenJobRequest request) {
  try {
    return open_steps(request);
  } catch (const std::bad_alloc&) {
    return {false, std::string(texts::kOutOfMemory)};
  }
}

}  // namespace lateryn::jobs
