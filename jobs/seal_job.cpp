#include <chrono>
#include <new>

#include "jobs/capsule_file.hpp"
#include "jobs/file_io.hpp"
#include "jobs/jobs.hpp"
#include "jobs/output_naming.hpp"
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

JobResult failure(const AppError& error) { return {false, error.failure_text()}; }
JobResult cancelled() { return {false, kCancelledText}; }

struct FileSink final : ContainerSink {
  explicit FileSink(PendingFile& out) : file(out) {}
  bool write(std::span<const std::uint8_t> bytes) override { return file.write(bytes); }
  bool rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return file.rewrite(offset, bytes);
  }
  PendingFile& file;
};

}  // namespace

std::int64_t current_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

static JobResult seal_steps(SealJobRequest& request) {
  const std::filesystem::path input(request.input_path);
  const std::filesystem::path output(request.output_path);

  // Writing the capsule over its own input would leave only the capsule,
  // which opens years later. Refused before anything is read or derived.
  if (same_file(input, output))
    return failure({"капсула не может быть записана поверх исходного файла " + display_path(input) +
                        " — это единственная копия; укажите для капсулы другой путь",
                    {}});

  auto file = read_secret_file(input);
  if (!file)
    return failure({"не удалось прочитать файл " + display_path(input), {os_error_text(file.error())}});
  SecretBytes plaintext = std::move(file).value();
  if (plaintext.empty()) return failure({"файл пуст — запечатывать нечего", {}});
  const CancelFlag* cancel = request.cancel.get();
  if (cancel_requested(cancel)) return cancelled();

  const std::string unlock_text = trim(request.unlock_text);
  const std::optional<OffsetDateTime> unlock_at = parse_unlock_text(unlock_text);
  if (!unlock_at)
    return failure({"дата открытия должна быть в формате YYYY-MM-DD H:M:S (UTC), например 2036-01-01 00:00:00, получено " +
                        quoted_for_message(unlock_text),
                    {}});
  if (!request.allow_past) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto now_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    const std::int64_t now_seconds = now_nanos / 1'000'000'000;
    const bool later = unlock_at->unix_seconds > now_seconds ||
                       (unlock_at->unix_seconds == now_seconds && unlock_at->nanoseconds > now_nanos % 1'000'000'000);
    if (!later)
      return failure({"дата открытия не в будущем — такая капсула открывается сразу. Флаг «разрешить прошлое» — только для тестов.", {}});
  }

  SealRequest seal;
  seal.beacons.push_back(BeaconDescriptor{"drand-quicknet", quicknet_chain()});
  seal.unlock_at = *unlock_at;
  seal.metadata = seal_metadata(request);
  seal.plaintext = plaintext.span();
  seal.password = request.password.bytes();
  seal.cancel = cancel;
  auto capsule = seal_capsule(seal);
  if (!capsule && cancel_requested(cancel)) return cancelled();
  if (!capsule) return failure({"запечатывание не удалось: " + capsule.error().display(), {}});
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
    FileSink sink{out_file};
    if (auto built = build_container(options, sink); !built && out_file.error() == 0)
      return failure({"сборка .zorb не удалась: " + built.error().display(), {}});
  } else {
    out_file.write(as_bytes(json_text));
  }
  // Both large texts are written out; release them before the disk flush.
  std::string().swap(json_text);
  capsule->document = JsonValue{};
  // Still uncommitted: dropping the pending file leaves nothing behind.
  if (cancel_requested(cancel)) return cancelled();
  if (const auto written = out_file.commit(request.keep_existing_output); !written)
    return failure({"не удалось записать " + display_path(output), {os_error_text(written.error())}});
  if (!hash) return {false, hash.error().display()};

  return {true, "Капсула записана: " + display_path(output) + "\ncapsuleHash: " + hash.value() +
                    "\nОткроется: " + unlock_at_text + " (round " + std::to_string(round) +
                    ")\nКапсулу можно публиковать где угодно — из процесса вышел только шифротекст."};
}

JobResult run_seal_job(SealJobRequest request) {
  try {
    return seal_steps(request);
  } catch (const std::bad_alloc&) {
    return {false, kOutOfMemoryText};
  }
}

}  // namespace lateryn::jobs
