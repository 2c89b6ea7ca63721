#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>

#include "jobs/capsule_file.hpp"
#include "jobs/container_file.hpp"
#include "jobs/file_io.hpp"
#include "jobs/jobs.hpp"
#include "jobs/output_naming.hpp"
#include "jobs/payload_pumps.hpp"
#include "jobs/read_limits.hpp"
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
    auto file = read_whole_file(path_from_utf8(text), kLargestProofFile);
    if (!file && file.error() == EFBIG)
      return AppError{texts::cannot_read_proof_file(display_path(text)),
                      {texts::larger_than_any_proof(kLargestProofFile >> 10)}};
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

// Puts the finished file under the first free automatic name beside the
// capsule; never replaces a file. Names too long for the folder (the
// capsule's own, or its "(restored …)" variants) give way to the fallback name.
Expected<std::filesystem::path, AppError> publish_with_automatic_name(PendingFile& file,
                                                                      const std::filesystem::path& folder,
                                                                      const std::filesystem::path& capsule_path,
                                                                      const JsonValue* metadata) {
  const std::size_t limit = name_limit(folder);
  const std::string preferred = opened_file_name(capsule_path, metadata);
  std::vector<std::string> bases{preferred};
  if (preferred != kFallbackOpenedName) bases.emplace_back(kFallbackOpenedName);
  for (const std::string& base : bases) {
    for (const std::string& name : restored_name_candidates(base)) {
      if (name.size() > limit) continue;
      const std::filesystem::path target = folder / path_from_utf8(name);
      // Skip what is known to exist; when the system cannot tell (a folder that
      // cannot be searched), the publish below reports the reason.
      struct stat info {};
      if (::lstat(target.c_str(), &info) == 0) continue;
      auto published = file.commit_to(target, true);
      if (published) return target;
      // Appeared meanwhile, or too long after all: try the next name.
      if (published.error() == EEXIST || published.error() == ENAMETOOLONG) continue;
      return AppError{texts::cannot_write(display_path(target)), {os_error_text(published.error())}};
    }
  }
  return AppError{texts::cannot_write(display_path(folder / path_from_utf8(preferred))),
                  {std::string(texts::kNoFreeName)}};
}

std::filesystem::path capsule_folder(const std::filesystem::path& capsule_path) {
  return capsule_path.has_parent_path() ? capsule_path.parent_path() : std::filesystem::path(".");
}

// Where the opened file goes: the chosen output path, or the first free
// automatic name beside the capsule. It is written under a temporary name in
// that folder first and appears under its own only once complete.
class OpenedFile {
 public:
  OpenedFile(const std::string& output_text, const std::filesystem::path& capsule_path)
      : capsule_path_(capsule_path),
        output_(path_from_utf8(output_text)),
        folder_(output_text.empty() ? capsule_folder(capsule_path) : std::filesystem::path()),
        file_(output_text.empty() ? folder_ / kFallbackOpenedName : output_, kOpenedFileMode) {}

  PendingFile& pending() { return file_; }
  std::filesystem::path shown_path() const { return output_.empty() ? folder_ / kFallbackOpenedName : output_; }

  Expected<std::filesystem::path, AppError> publish(const JsonValue* metadata) {
    if (output_.empty()) return publish_with_automatic_name(file_, folder_, capsule_path_, metadata);
    if (auto written = file_.commit(false); !written)
      return AppError{texts::cannot_write(display_path(output_)), {os_error_text(written.error())}};
    return output_;
  }

 private:
  std::filesystem::path capsule_path_;
  std::filesystem::path output_;
  std::filesystem::path folder_;
  PendingFile file_;
};

std::vector<BeaconSource> beacon_sources(const CapsuleV2& capsule, const std::vector<ProofEntry>& proofs,
                                         std::optional<AppError>& error) {
  std::vector<BeaconSource> sources;
  for (const BeaconEntry& lock : capsule.beacons) {
    BeaconSource source{lock.id, quicknet_chain(), std::nullopt};
    for (const ProofEntry& entry : proofs) {
      if (entry.lock_id != lock.id) continue;
      auto proof = read_proof(entry.proof_text);
      if (!proof) {
        error = proof.error();
        return {};
      }
      source.proof = std::move(proof).value();
      break;
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

JobResult cancelled() { return {false, std::string(texts::kOperationCancelled)}; }

JobResult opened_report(std::uint64_t size, const std::filesystem::path& path, const JsonValue* metadata) {
  std::string message = texts::opened(size, display_path(path));
  if (metadata) message += texts::opened_metadata(write_compact_json(*metadata));
  return {true, message};
}

// A ciphertext inside the document: opened in memory, then written out.
JobResult open_inline(OpenJobRequest& request, const std::filesystem::path& capsule_path,
                      std::span<const BeaconSource> sources) {
  const CancelFlag* cancel = request.cancel.get();
  auto opened = open(request.capsule->capsule, sources, request.password.bytes(), cancel);
  if (cancel_requested(cancel)) {
    if (opened) wipe(opened->plaintext);
    return cancelled();  // nothing written
  }
  if (!opened) return failure({texts::open_refused(opened.error().display()), {}});
  // The plaintext buffer is wiped however the job ends, before it is freed.
  struct PlaintextWiper {
    std::vector<std::uint8_t>& bytes;
    ~PlaintextWiper() { wipe(bytes); }
  } plaintext_wiper{opened->plaintext};
  const JsonValue* metadata = opened->metadata ? &*opened->metadata : nullptr;

  OpenedFile out(trim(request.output_path), capsule_path);
  if (!out.pending().write(opened->plaintext))
    return failure({texts::cannot_write(display_path(out.shown_path())), {os_error_text(out.pending().error())}});
  auto written = out.publish(metadata);
  if (!written) return failure(written.error());
  return opened_report(opened->plaintext.size(), *written, metadata);
}

// A ciphertext in payload.bin: read once, hashed and decrypted a piece at a
// time into the pending file, which is published only once the digest is
// payload.hash and the tag has verified. Memory stays flat at any size; a
// failure leaves nothing.
JobResult open_payload_file(OpenJobRequest& request, const std::filesystem::path& capsule_path,
                            std::span<const BeaconSource> sources) {
  const PayloadFile& payload = *request.capsule->payload;
  // The file opened when the capsule was read, so that every read meets the same bytes.
  ContainerFile& file = *payload.file;
  const ProgressMeter meter(request.progress.get(), request.cancel.get());
  meter.expect(payload.size);
  OpenedFile out(trim(request.output_path), capsule_path);

  bool unreadable = false;
  CiphertextStream stream;
  stream.size = payload.size;
  stream.read = [&](std::uint64_t offset, std::span<std::uint8_t> into) -> Status {
    if (offset > payload.size || into.size() > payload.size - offset || !file.read(payload.offset + offset, into)) {
      unreadable = true;
      return CoreError{ErrorKind::Open, "payload.bin could not be read"};
    }
    if (!meter.advance(into.size())) return CoreError{ErrorKind::Open, "open cancelled"};
    return {};
  };
  stream.write = [&](std::span<const std::uint8_t> plaintext) -> Status {
    if (!out.pending().write(plaintext)) return CoreError{ErrorKind::Open, "the opened file could not be written"};
    return {};
  };
  // One read: hashed, decrypted and written over a few threads.
  stream.pump = opening_pump(stream.size, stream.read, stream.write);
  auto opened = open(request.capsule->capsule, sources, request.password.bytes(), stream, request.cancel.get());
  if (meter.cancelled()) return cancelled();
  if (unreadable) return failure({texts::cannot_read(display_path(payload.path)), {}});
  if (out.pending().error() != 0)
    return failure({texts::cannot_write(display_path(out.shown_path())), {os_error_text(out.pending().error())}});
  if (!opened) return failure({texts::open_refused(opened.error().display()), {}});
  const JsonValue* metadata = opened->metadata ? &*opened->metadata : nullptr;
  auto written = out.publish(metadata);
  if (!written) return failure(written.error());
  return opened_report(payload.size - 16, *written, metadata);
}

}  // namespace

static JobResult open_steps(OpenJobRequest& request) {
  const std::string path_text = trim(request.capsule_path);
  const std::filesystem::path capsule_path = path_from_utf8(path_text);

  if (!request.capsule) {
    auto loaded = load_capsule(capsule_path);
    if (!loaded) return failure(loaded.error());
    request.capsule = std::move(loaded).value();
  }
  std::optional<AppError> proof_error;
  const std::vector<BeaconSource> sources = beacon_sources(request.capsule->capsule, request.proofs, proof_error);
  if (proof_error) return failure(*proof_error);
  const bool any_proof =
      std::any_of(sources.begin(), sources.end(), [](const BeaconSource& s) { return s.proof.has_value(); });
  if (!any_proof) return failure({std::string(texts::kNoProof), {}});
  if (request.capsule->payload) return open_payload_file(request, capsule_path, sources);
  return open_inline(request, capsule_path, sources);
}

JobResult run_open_job(OpenJobRequest request) {
  try {
    return open_steps(request);
  } catch (const std::bad_alloc&) {
    return {false, std::string(texts::kOutOfMemory)};
  }
}

}  // namespace lateryn::jobs
