/*
 * Checks one capsule file and gathers a VerificationRun, whose outcome holds either a full
 * VerifyReport or a text saying why there is none. run_verification wraps verification_steps,
 * which loads the document, derives the unlock moment and capsule hash, settles the payload
 * digest, calls verify and finally adds the container's verdict. The digest has to be settled
 * before verify, which takes it as an argument. valid() and verdict_text then read the finished
 * run, where report and container verdict stay separate.
 */
#include <cstdio>
#include <new>

#include "jobs/capsule_file.hpp"
#include "jobs/container_file.hpp"
#include "jobs/file_io.hpp"
#include "jobs/jobs.hpp"
#include "jobs/payload_pumps.hpp"
#include "jobs/texts.hpp"
#include "jobs/unlock_text.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/canonical.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/capsule/open.hpp"
#include "lateryn/base/rfc3339.hpp"

namespace lateryn::jobs {

std::string publication_text(std::int64_t unix_seconds) {
  // -9999-01-01T00:00:00Z .. 9999-12-31T23:59:59Z; checked before any calendar arithmetic.
  constexpr std::int64_t kFirst = -377705203200;
  constexpr std::int64_t kLast = 253402300799;
  // Both ends are inclusive; a value outside comes back as its plain decimal number, so
  // 253402300800 gives "253402300800".
  if (unix_seconds < kFirst || unix_seconds > kLast) return std::to_string(unix_seconds);
  const CivilDateTime time = civil_from_unix(unix_seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(time.year), time.month,
                time.day, time.hour, time.minute, time.second);
  return text;
}

// The enum value is the index, so the order of the labels must follow VerifyCheck.
const char* check_label(VerifyCheck check) {
  // The catalogue's labels are literals, so each view ends in a NUL.
  return texts::kVerifyCheckLabels[static_cast<std::size_t>(check)].data();
}

// A run that ended in a text is not valid; a container verdict of Warn leaves a valid report
// valid.
bool VerificationRun::valid() const {
  const auto* report = std::get_if<VerifyReport>(&outcome);
  return report && report->valid && !(container && container->status == ContainerStatus::Fail);
}

// The container text appears only when the report itself passed; a run without a report gets the
// plain invalid text.
std::string_view verdict_text(const VerificationRun& run) {
  if (run.valid()) return texts::kReportValid;
  const auto* report = std::get_if<VerifyReport>(&run.outcome);
  return report && report->valid ? texts::kReportContainerInvalid : texts::kReportInvalid;
}

namespace {

// The SHA-256 of payload.bin beside an extracted capsule.json, read in pieces
// from the file opened with the document.
Expected<Sha256Digest, AppError> payload_file_digest(const PayloadFile& payload, const ProgressMeter& meter) {
  ContainerFile& file = *payload.file;
  meter.expect(payload.size);
  // The pump counts from the payload's start, so payload.offset shifts each read to its place in
  // the file.
  const auto read = [&](std::uint64_t offset, std::span<std::uint8_t> into) -> Status {
    if (!file.read(payload.offset + offset, into)) return CoreError{ErrorKind::Open, "payload.bin could not be read"};
    meter.advance(into.size());
    return {};
  };
  // Whatever stopped the pump, the caller gets the same cannot-read text with the path.
  auto digest = pumped_digest(payload.size, read);
  if (!digest) return AppError{texts::cannot_read(display_path(payload.path)), {}};
  return digest.value();
}

VerificationRun verification_steps(const std::string& path_text, std::int64_t now_unix_seconds,
                                   const ProgressMeter& meter) {
  VerificationRun run;
  const std::string path = trim(path_text);
  ContainerFindings findings;
  auto loaded = load_capsule_document(path_from_utf8(path), &findings, &meter);
  // Asked before the load result, so a cancelled load reads as cancelled and not as a file error.
  if (meter.cancelled()) {
    run.outcome = std::string(texts::kOperationCancelled);
    return run;
  }
  if (!loaded) {
    run.outcome = loaded.error().joined();
    return run;
  }
  // Swapping with an empty temporary gives the buffer back now, before the payload is read.
  std::string().swap(loaded->text);
  const JsonValue& document = loaded->document;
  // A document that fails here does not end the run: the unlock moment stays unset and verify
  // still reports on it.
  if (auto capsule = validate_capsule(document)) {
    run.has_meta_enc = capsule->meta_enc.has_value();
    if (!capsule->beacons.empty()) {
      const std::uint64_t round = capsule->beacons.front().round;
      const std::int64_t instant = round_instant(quicknet_chain(), round);
      // The comparison is inclusive: at the very second of the round it is already true.
      run.unlock = UnlockMoment{publication_text(instant), round, now_unix_seconds >= instant};
    }
  }
  if (auto hash = capsule_hash(document)) run.capsule_hash = std::move(hash).value();

  // payload.bin: a container's was hashed by its check; an extracted one's is read here.
  std::optional<Sha256Digest> payload_digest = findings.payload_digest;
  std::optional<std::string> payload_problem;
  // A problem noted while loading takes precedence over the missing-file text.
  if (names_payload_file(document) && !payload_digest) {
    if (loaded->payload_problem) {
      payload_problem = loaded->payload_problem->joined();
    } else if (!loaded->payload) {
      payload_problem = texts::payload_file_missing(display_path(path));
    } else if (auto digest = payload_file_digest(*loaded->payload, meter)) {
      payload_digest = digest.value();
    } else {
      payload_problem = digest.error().joined();
    }
    // Leaves before a report is built from an interrupted read.
    if (meter.cancelled()) {
      run.outcome = std::string(texts::kOperationCancelled);
      return run;
    }
  }
  VerifyReport report = verify(document, payload_digest);
  if (payload_problem) {
    // verify had no digest to work with here, so status, error text and overall result are set
    // together to agree.
    report.checks[static_cast<std::size_t>(VerifyCheck::PayloadHash)] = CheckStatus::Fail;
    report.errors.push_back("payloadHash: " + *payload_problem);
    report.valid = false;
  }
  // The eight checks are the capsule's; the container has a verdict of its own.
  if (findings.container) {
    ContainerVerdict verdict;
    verdict.errors = std::move(findings.problems);
    verdict.warnings = std::move(findings.warnings);
    verdict.page_outdated = findings.page_outdated;
    // Errors outrank warnings: one error and three warnings give Fail.
    verdict.status = !verdict.errors.empty()     ? ContainerStatus::Fail
                     : !verdict.warnings.empty() ? ContainerStatus::Warn
                                                 : ContainerStatus::Pass;
    run.container = std::move(verdict);
  }
  run.outcome = std::move(report);
  return run;
}

}  // namespace

VerificationRun run_verification(const std::string& path_text, std::int64_t now_unix_seconds,
                                 const CancelToken& cancel, const ProgressToken& progress) {
  try {
    return verification_steps(path_text, now_unix_seconds, ProgressMeter(progress.get(), cancel.get()));
  } catch (const std::bad_alloc&) {
    // A fresh run, so nothing half-filled from the failed attempt is returned; other exceptions
    // pass to the caller.
    VerificationRun run;
    run.outcome = std::string(texts::kOutOfMemory);
    return run;
  }
}

}  // namespace lateryn::jobs
