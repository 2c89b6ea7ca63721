#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "jobs/container_file.hpp"
#include "jobs/capsule_file.hpp"
#include "jobs/file_io.hpp"
#include "jobs/jobs.hpp"
#include "jobs/output_naming.hpp"
#include "jobs/texts.hpp"
#include "jobs/system_info.hpp"
#include "jobs/unlock_text.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/canonical.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "lateryn/base/secret.hpp"
#include "lateryn/capsule/seal.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn::jobs {
namespace {

std::string created_at_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  OffsetDateTime instant;
  instant.unix_seconds = nanos / 1'000'000'000;
  instant.nanoseconds = static_cast<std::uint32_t>(nanos % 1'000'000'000);
  auto text = format_rfc3339(instant, FractionPrecision::Nanoseconds);
  return text ? std::move(text).value() : std::string{};
}

JsonValue seal_metadata(const SealJobRequest& request) {
  JsonValue metadata;
  const std::string name = std::filesystem::path(request.input_path).filename().string();
  if (!name.empty() && is_valid_utf8(name)) metadata["name"] = JsonValue{name};
  metadata["createdAt"] = JsonValue{created_at_now()};
  const std::string device = trim(request.device);
  metadata["device"] = JsonValue{device.empty() ? device_text() : device};
  metadata["deviceFingerprint"] = JsonValue{device_fingerprint()};
  metadata["timezone"] = JsonValue{utc_offset_text()};
  const std::pair<const char*, const std::string*> optional_texts[] = {
      {"title", &request.title}, {"owner", &request.owner}, {"location", &request.location}};
  for (const auto& [key, text] : optional_texts) {
    const std::string value = trim(*text);
    if (!value.empty()) metadata[key] = JsonValue{value};
  }
  return metadata;
}

// What reading the input would fail with (an errno), or 0; `empty` is set
// when the input is known to hold no bytes. A regular file gives up its first
// byte at most; a pipe or device is not opened, since that could take from it.
int probe_input(const std::filesystem::path& input, bool& empty) {
  struct stat info {};
  if (::stat(input.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return 0;
  const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  SecretArray<1> first;  // a byte of the payload
  ssize_t got = 0;
  do got = ::pread(fd, first.data(), 1, 0);
  while (got < 0 && errno == EINTR);
  const int error = got < 0 ? errno : 0;
  ::close(fd);
  empty = got == 0;
  return error;
}

AppError unreadable_input(const std::filesystem::path& input, int error) {
  return {texts::cannot_read_file(display_path(input)), {os_error_text(error)}};
}

JobResult failure(const AppError& error) { return {false, error.failure_text()}; }
JobResult cancelled() { return {false, std::string(texts::kOperationCancelled)}; }

}  // namespace

std::int64_t current_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Expected<OffsetDateTime, AppError> seal_precheck(const SealJobRequest& request,
                                                 std::chrono::system_clock::time_point now) {
  const std::filesystem::path input(request.input_path);
  // Writing the capsule over its own input would leave only the capsule,
  // which opens years later. Refused before anything is read or derived.
  if (same_file(input, std::filesystem::path(request.output_path)))
    return AppError{texts::output_over_input(display_path(input)), {}};
  bool empty = false;
  if (const int error = probe_input(input, empty); error != 0) return unreadable_input(input, error);
  if (empty) return AppError{std::string(texts::kNothingToSeal), {}};

  const std::string unlock_text = trim(request.unlock_text);
  const std::optional<OffsetDateTime> unlock_at = parse_unlock_text(unlock_text);
  if (!unlock_at)
    return AppError{texts::bad_unlock_text(quoted_for_message(unlock_text)), {}};
  if (!request.allow_past) {
    const auto now_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const std::int64_t now_seconds = now_nanos / 1'000'000'000;
    const bool later = unlock_at->unix_seconds > now_seconds ||
                       (unlock_at->unix_seconds == now_seconds && unlock_at->nanoseconds > now_nanos % 1'000'000'000);
    if (!later)
      return AppError{std::string(texts::kUnlockNotInFuture), {}};
  }
  return *unlock_at;
}

static JobResult seal_steps(SealJobRequest& request) {
  const std::filesystem::path input(request.input_path);
  const std::filesystem::path output(request.output_path);

  const auto unlock_at = seal_precheck(request, std::chrono::system_clock::now());
  if (!unlock_at) return failure(unlock_at.error());
  // Read whole only now; a pipe or device shows only here what it holds.
  auto file = read_secret_file(input);
  if (!file) return failure(unreadable_input(input, file.error()));
  SecretBytes plaintext = std::move(file).value();
  if (plaintext.empty()) return failure({std::string(texts::kNothingToSeal), {}});
  const CancelFlag* cancel = request.cancel.get();
  if (cancel_requested(cancel)) return cancelled();

  SealRequest seal;
  seal.beacons.push_back(BeaconDescriptor{"drand-quicknet", quicknet_chain()});
  seal.unlock_at = unlock_at.value();
  seal.metadata = seal_metadata(request);
  seal.plaintext = plaintext.span();
  seal.password = request.password.bytes();
  seal.cancel = cancel;
  auto capsule = seal_capsule(seal);
  if (!capsule && cancel_requested(cancel)) return cancelled();
  if (!capsule) return failure({texts::seal_failed(capsule.error().display()), {}});
  // The payload now lives on as ciphertext: wipe and release the plaintext
  // before the large texts below are built, so that fewer copies are alive at once.
  plaintext = SecretBytes();

  const std::string unlock_at_text = capsule->unlock_at;
  const std::uint64_t round = capsule->beacons.front().round;
  auto hash = capsule_hash(capsule->document);
  std::string json_text = write_pretty_json(capsule->document);

  // A container is written to the file as it is built, through a small
  // buffer: it is six times the payload, and never needs to be held whole.
  PendingFile out_file(output);
  if (has_zorb_extension(output)) {
    ContainerOptions options;
    options.capsule_json = json_text;
    options.capsule_document = &capsule->document;
    ContainerFileSink sink{out_file};
    if (auto built = build_container(options, sink); !built && out_file.error() == 0)
      return failure({texts::container_failed(built.error().display()), {}});
  } else {
    out_file.write(as_bytes(json_text));
  }
  // Both large texts are written out; release them before the disk flush.
  std::string().swap(json_text);
  capsule->document = JsonValue{};
  // Still uncommitted: dropping the pending file leaves nothing behind.
  if (cancel_requested(cancel)) return cancelled();
  if (const auto written = out_file.commit(request.keep_existing_output); !written)
    return failure({texts::cannot_write(display_path(output)), {os_error_text(written.error())}});
  if (!hash) return {false, hash.error().display()};

  return {true, texts::sealed(display_path(output), hash.value(), unlock_at_text, round)};
}

JobResult run_seal_job(SealJobRequest request) {
  try {
    return seal_steps(request);
  } catch (const std::bad_alloc&) {
    return {false, std::string(texts::kOutOfMemory)};
  }
}

}  // namespace lateryn::jobs
