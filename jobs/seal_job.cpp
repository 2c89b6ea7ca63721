#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <new>

#include "jobs/container_file.hpp"
#include "jobs/capsule_file.hpp"
#include "jobs/file_io.hpp"
#include "jobs/input_file.hpp"
#include "jobs/progress.hpp"
#include "jobs/jobs.hpp"
#include "jobs/output_naming.hpp"
#include "jobs/payload_pumps.hpp"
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
  const std::string name = path_from_utf8(request.input_path).filename().string();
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

// The ciphertext is the plaintext and GCM's 16-byte tag.
constexpr std::uint64_t kTagSize = 16;

// What reading the input would fail with (an errno), or 0, and its size when
// it is a regular file. A regular file gives up its first byte at most; a
// pipe or device is not opened, since that could take from it.
struct InputProbe {
  int error = 0;
  std::optional<std::uint64_t> size;  // known for regular files only
};

InputProbe probe_input(const std::filesystem::path& input) {
  struct stat info {};
  if (::stat(input.c_str(), &info) != 0) return {errno, {}};
  if (S_ISDIR(info.st_mode)) return {EISDIR, {}};
  if (!S_ISREG(info.st_mode)) return {};
  const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, {}};
  SecretArray<1> first;  // a byte of the payload
  ssize_t got = 0;
  do got = ::pread(fd, first.data(), 1, 0);
  while (got < 0 && errno == EINTR);
  const int error = got < 0 ? errno : 0;
  ::close(fd);
  if (error != 0) return {error, {}};
  if (got == 0) return {0, 0};
  // A file under /proc says 0 bytes yet holds some: its size is unknown.
  if (info.st_size == 0) return {};
  return {0, static_cast<std::uint64_t>(info.st_size)};
}

// The refusals that the payload's size alone decides.
std::optional<AppError> size_refusal(std::uint64_t size, const SealJobRequest& request) {
  if (size == 0) return AppError{std::string(texts::kNothingToSeal), {}};
  if (size > kMaxPayloadSize) return AppError{std::string(texts::kPayloadTooLarge), {}};
  const bool payload_file = request.payload_bin || size + kTagSize > kInlineCiphertextCeiling;
  const std::filesystem::path output = path_from_utf8(request.output_path);
  if (payload_file && !has_zorb_extension(output))
    return AppError{texts::payload_needs_container(display_path(output)), {}};
  return std::nullopt;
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
  const std::filesystem::path input = path_from_utf8(request.input_path);
  // Writing the capsule over its own input would leave only the capsule,
  // which opens years later. Refused before anything is read or derived.
  if (same_file(input, path_from_utf8(request.output_path)))
    return AppError{texts::output_over_input(display_path(input)), {}};
  const InputProbe probe = probe_input(input);
  if (probe.error != 0) return unreadable_input(input, probe.error);
  if (probe.size)
    if (auto refused = size_refusal(*probe.size, request)) return *refused;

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

namespace {

// The plaintext as the seal takes it: its size, then its bytes in order.
struct Plaintext {
  std::uint64_t size = 0;
  std::function<int(std::span<std::uint8_t>)> read_next;  // 0, an errno or InputFile::kChanged
  std::function<int()> finish;                            // the same, once all is read
};

SealRequest seal_request(const SealJobRequest& request, const OffsetDateTime& unlock_at) {
  SealRequest seal;
  seal.beacons.push_back(BeaconDescriptor{"drand-quicknet", quicknet_chain()});
  seal.unlock_at = unlock_at;
  seal.metadata = seal_metadata(request);
  seal.password = request.password.bytes();
  seal.cancel = request.cancel.get();
  return seal;
}

JobResult sealed_report(const std::filesystem::path& output, const CapsuleV2& capsule,
                        const Result<std::string>& hash) {
  if (!hash) return {false, hash.error().display()};
  return {true, texts::sealed(display_path(output), hash.value(), capsule.unlock_at, capsule.beacons.front().round)};
}

// Why a seal failed: the input, the output, a stop, or the library.
JobResult seal_failure(const SealJobRequest& request, const PendingFile& out_file, int read_error,
                       const CoreError& error) {
  const std::filesystem::path input = path_from_utf8(request.input_path);
  if (read_error == InputFile::kChanged) return failure({texts::input_changed(display_path(input)), {}});
  if (read_error != 0) return failure(unreadable_input(input, read_error));
  if (out_file.error() != 0)
    return failure({texts::cannot_write(display_path(request.output_path)), {os_error_text(out_file.error())}});
  if (cancel_requested(request.cancel.get())) return cancelled();
  return failure({texts::seal_failed(error.display()), {}});
}

// A payload too large for the document: read, encrypted and written into the
// container's payload.bin a piece at a time, so memory stays flat at any size.
JobResult seal_to_payload_file(SealJobRequest& request, const OffsetDateTime& unlock_at, Plaintext& plaintext) {
  const std::filesystem::path output = path_from_utf8(request.output_path);
  const ProgressMeter meter(request.progress.get(), request.cancel.get());
  meter.expect(plaintext.size);
  PendingFile out_file(output);
  ContainerFileSink sink{out_file};
  StreamedContainer container(sink, plaintext.size + kTagSize);

  int read_error = 0;
  PayloadStream stream;
  stream.size = plaintext.size;
  stream.reference = std::string(kPayloadReference);
  stream.read = [&](std::span<std::uint8_t> into) -> Status {
    read_error = plaintext.read_next(into);
    if (read_error != 0) return CoreError{ErrorKind::Open, "the input could not be read"};
    if (!meter.advance(into.size())) return CoreError{ErrorKind::Open, "sealing cancelled"};
    return {};
  };
  stream.write = [&](std::span<const std::uint8_t> bytes) -> Status {
    container.append_payload(bytes);
    if (out_file.error() != 0) return CoreError{ErrorKind::Open, "the container could not be written"};
    return {};
  };
  // The same steps over a few threads: read and encrypt, hash, sum and write.
  stream.pump = sealing_pump(stream.size, stream.read, stream.write);
  SealRequest seal = seal_request(request, unlock_at);
  seal.stream = &stream;
  auto capsule = seal_capsule(seal);
  if (capsule && (read_error = plaintext.finish()) != 0) capsule = CoreError{ErrorKind::Open, "the input changed"};
  if (!capsule) return seal_failure(request, out_file, read_error, capsule.error());

  const auto hash = capsule_hash(capsule->document);
  const std::string json_text = write_pretty_json(capsule->document);
  ContainerOptions options;
  options.capsule_json = json_text;
  options.capsule_document = &capsule->document;
  if (auto finished = container.finish(options); !finished) {
    if (out_file.error() == 0) return failure({texts::container_failed(finished.error().display()), {}});
    return seal_failure(request, out_file, 0, finished.error());
  }
  // Still uncommitted: dropping the pending file leaves nothing behind.
  if (cancel_requested(request.cancel.get())) return cancelled();
  if (const auto written = out_file.commit(request.keep_existing_output); !written)
    return failure({texts::cannot_write(display_path(output)), {os_error_text(written.error())}});
  return sealed_report(output, *capsule, hash);
}

// A payload held whole in memory, read from a pipe or a small file.
JobResult seal_in_memory(SealJobRequest& request, const OffsetDateTime& unlock_at, SecretBytes plaintext) {
  const std::filesystem::path output = path_from_utf8(request.output_path);
  const CancelFlag* cancel = request.cancel.get();
  SealRequest seal = seal_request(request, unlock_at);
  seal.plaintext = plaintext.span();
  auto capsule = seal_capsule(seal);
  if (!capsule && cancel_requested(cancel)) return cancelled();
  if (!capsule) return failure({texts::seal_failed(capsule.error().display()), {}});
  // The payload now lives on as ciphertext: wipe and release the plaintext
  // before the large texts below are built, so that fewer copies are alive at once.
  plaintext = SecretBytes();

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
  return sealed_report(output, *capsule, hash);
}

JobResult seal_steps(SealJobRequest& request) {
  const std::filesystem::path input = path_from_utf8(request.input_path);
  const auto unlock_at = seal_precheck(request, std::chrono::system_clock::now());
  if (!unlock_at) return failure(unlock_at.error());

  auto file = InputFile::open(input);
  if (!file) return failure(unreadable_input(input, file.error()));
  if (InputFile* regular = file->get()) {
    if (auto refused = size_refusal(regular->size(), request)) return failure(*refused);
    if (request.payload_bin || regular->size() + kTagSize > kInlineCiphertextCeiling) {
      Plaintext plaintext{regular->size(), [regular](std::span<std::uint8_t> into) { return regular->read_next(into); },
                          [regular] { return regular->finish(); }};
      return seal_to_payload_file(request, unlock_at.value(), plaintext);
    }
  }
  file->reset();
  // Read whole: a pipe or device shows only here what it holds.
  auto bytes = read_secret_file(input);
  if (!bytes) return failure(unreadable_input(input, bytes.error()));
  SecretBytes whole = std::move(bytes).value();
  if (auto refused = size_refusal(whole.size(), request)) return failure(*refused);
  if (cancel_requested(request.cancel.get())) return cancelled();
  if (request.payload_bin || whole.size() + kTagSize > kInlineCiphertextCeiling) {
    std::size_t taken = 0;
    Plaintext plaintext{whole.size(),
                        [&](std::span<std::uint8_t> into) {
                          std::copy_n(whole.data() + taken, into.size(), into.data());
                          taken += into.size();
                          return 0;
                        },
                        [] { return 0; }};
    return seal_to_payload_file(request, unlock_at.value(), plaintext);
  }
  return seal_in_memory(request, unlock_at.value(), std::move(whole));
}

}  // namespace

JobResult run_seal_job(SealJobRequest request) {
  try {
    return seal_steps(request);
  } catch (const std::bad_alloc&) {
    return {false, std::string(texts::kOutOfMemory)};
  }
}

}  // namespace lateryn::jobs
