#pragma once
// The seal and open jobs and the verification run: everything the program
// does around the library's seal_capsule, open and verify — reading files,
// checking the form's inputs, naming and writing the results, composing the
// texts the user sees. Plain functions: the desktop runs them on a worker
// thread, the lateryn tool calls them directly.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "jobs/app_error.hpp"
#include "jobs/capsule_file.hpp"
#include "jobs/job_result.hpp"
#include "jobs/progress.hpp"
#include "lateryn/base/cancel.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "lateryn/base/secret.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/capsule/verify.hpp"

namespace lateryn::jobs {

// Shared by a job and whoever may stop it. Once set, the job gives up at its
// next look (the password derivation looks every fraction of a millisecond),
// writes nothing and answers texts::kOperationCancelled. A job that runs out
// of memory answers texts::kOutOfMemory.
using CancelToken = std::shared_ptr<CancelFlag>;

struct SealJobRequest {
  std::string input_path;
  std::string output_path;
  std::string unlock_text;
  SecretText password;
  std::string title;
  std::string owner;
  std::string location;
  std::string device;  // empty: the job composes the device text
  bool allow_past = false;
  // Refuse to replace an existing output file (for names the tool chose itself).
  bool keep_existing_output = false;
  // The ciphertext goes into the container as payload.bin even when it would
  // fit in the document, as it always does above the inline ceiling.
  bool payload_bin = false;
  CancelToken cancel;  // none: the job runs to its end
  ProgressToken progress;  // counts the payload's bytes as they are sealed
};

JobResult run_seal_job(SealJobRequest request);

// The refusals a seal request meets before its password is of any use, in
// the seal job's order: the output is the input itself; the input cannot be
// read or holds no bytes; the input is larger than one capsule can carry; its
// ciphertext must travel as payload.bin but the output is no .zorb; the
// unlock text does not parse; the unlock instant
// is not strictly later than `now` (unless allow_past). The input is looked
// at, not read: a regular file's first byte at most, and nothing of a pipe
// or device, which only reading it whole can tell. The seal job runs it
// first, the tool before it asks for a password. Gives the unlock instant.
Expected<OffsetDateTime, AppError> seal_precheck(const SealJobRequest& request,
                                                 std::chrono::system_clock::time_point now);

struct ProofEntry {
  std::string lock_id;
  std::string proof_text;  // JSON beginning with "{", or the path of a proof file
};

struct OpenJobRequest {
  std::string capsule_path;
  SecretText password;
  std::vector<ProofEntry> proofs;
  std::string output_path;  // empty: automatic name beside the capsule
  CancelToken cancel;       // none: the job runs to its end
  ProgressToken progress;   // counts payload.bin's bytes, read twice: checked, then decrypted
  // The capsule at capsule_path when the caller has loaded it already
  // (load_capsule); none: the job reads it.
  std::optional<LoadedCapsule> capsule;
};

JobResult run_open_job(OpenJobRequest request);

// The moment a round's signature is published, as the open and verify
// screens show it: "YYYY-MM-DD HH:MM:SS" (UTC), or the plain number of
// seconds outside the years -9999..9999.
std::string publication_text(std::int64_t unix_seconds);

struct UnlockMoment {
  std::string publication;  // publication_text of the round's instant
  std::uint64_t round = 0;
  bool available = false;  // the current time is at or after the instant
};

// A container's own verdict, beside the eight checks of the capsule it
// carries: whether the .zorb around the capsule is one this project writes.
enum class ContainerStatus { Pass, Warn, Fail };
struct ContainerVerdict {
  ContainerStatus status = ContainerStatus::Pass;
  std::vector<std::string> warnings;  // sound, but worth knowing (an earlier release's page)
  std::vector<std::string> errors;    // why the container fails
  // The page is a genuine one of an earlier release: renewal would bring today's.
  bool page_outdated = false;
};

struct VerificationRun {
  std::optional<std::string> capsule_hash;
  std::variant<VerifyReport, std::string> outcome;  // the report, or why there is none
  std::optional<UnlockMoment> unlock;
  bool has_meta_enc = false;
  // Set for a .zorb container, absent for a bare capsule document.
  std::optional<ContainerVerdict> container;

  // The verdict as a whole: a report whose checks all hold, in a container
  // (if any) that does not fail.
  bool valid() const;
};

// The report's closing line for a run with a report: VALID, INVALID for a
// failed check, or INVALID for a container that fails around a sound capsule.
std::string_view verdict_text(const VerificationRun& run);

// The check's row label in the verification's table, as the verify screen
// and the tool's text report both show it: "формат", "пороги KDF", ...
const char* check_label(VerifyCheck check);

// Reads, parses and verifies the capsule at the trimmed path, its payload.bin
// included; `progress` counts what is read, and `cancel` stops the reading
// (the outcome is then texts::kOperationCancelled).
VerificationRun run_verification(const std::string& path_text, std::int64_t now_unix_seconds,
                                 const CancelToken& cancel = nullptr, const ProgressToken& progress = nullptr);

// The current time in whole UTC seconds.
std::int64_t current_unix_seconds();

}  // namespace lateryn::jobs
