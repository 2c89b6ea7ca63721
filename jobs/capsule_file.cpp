#include "jobs/capsule_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "jobs/container_file.hpp"
#include "jobs/file_io.hpp"
#include "jobs/payload_pumps.hpp"
#include "jobs/read_limits.hpp"
#include "jobs/texts.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn::jobs {
namespace {

// The AES-GCM tag that ends every payload.bin.
constexpr std::uint64_t kPayloadTagSize = 16;

// Enough of a file's start to tell a container from a document.
constexpr std::size_t kContainerSignatureSize = 57;

bool starts_like_container(ContainerFile& file) {
  std::vector<std::uint8_t> start(static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), kContainerSignatureSize)));
  return file.read(0, start) && is_zorb_container(start);
}

// A descriptor closed when it goes, unless handed on.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Counts what the container reader asks for, and refuses to read on once the
// job was asked to stop.
class MeteredSource final : public ContainerSource {
 public:
  MeteredSource(ContainerSource& inner, const ProgressMeter& meter) : inner_(inner), meter_(meter) {}
  std::uint64_t size() const override { return inner_.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
    return inner_.read(offset, into) && meter_.advance(into.size());
  }
  // Large members (payload.bin) are read on one thread while every sum
  // runs on one of its own.
  bool read_into(std::uint64_t offset, std::uint64_t size, std::span<const Consumer> consumers) override {
    if (size < kPumpPiece) return ContainerSource::read_into(offset, size, consumers);
    const auto read = [this, offset](std::uint64_t at, std::span<std::uint8_t> into) -> Status {
      if (!this->read(offset + at, into)) return CoreError{ErrorKind::Open, "the container could not be read"};
      return {};
    };
    return pumped_reads(size, read, consumers).ok();
  }

 private:
  ContainerSource& inner_;
  const ProgressMeter& meter_;
};

// What the whole check reads, for the progress bar: every member once for the
// manifest, and the three it also reads as text once more (capsule.json is
// handed to it). The directory's own records are left out; the bar may stand
// at 100 % for their last few kilobytes.
std::uint64_t check_reads(const std::vector<ContainerMember>& members) {
  std::uint64_t total = 0;
  for (const ContainerMember& member : members) {
    total += member.size;
    if (member.name == "OPEN-ME.html" || member.name == "manifest.json" || member.name == "beacon.json")
      total += member.size;
  }
  return total;
}

// A capsule's text as stored, and whether it came out of a container.
struct StoredCapsule {
  std::string text;
  bool in_container = false;
  std::optional<PayloadFile> payload;  // the container's payload.bin member, when it can be read again
  bool payload_member = false;         // the container has a payload.bin member
};

// A container held in memory, for the reader.
class BytesSource final : public ContainerSource {
 public:
  explicit BytesSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// What the check of a container found, as the callers take it.
ContainerFindings findings_of(ContainerCheck check) {
  return ContainerFindings{std::move(check.problems), check.payload_digest, std::move(check.warnings), true,
                           check.page_outdated};
}

Expected<StoredCapsule, AppError> read_container(const std::filesystem::path& path,
                                                 const std::shared_ptr<ContainerFile>& file,
                                                 ContainerFindings* findings, const ProgressMeter* meter) {
  const auto refused = [&path](const CoreError& error) { return AppError{display_path(path) + ": " + error.display(), {}}; };
  auto members = read_container_members(*file);
  if (!members) return refused(members.error());
  auto text = extract_capsule_json(*file, *members);
  if (!text) return refused(text.error());
  const ContainerMember* member = find_member(*members, kPayloadMember);
  StoredCapsule stored{std::move(text).value(), true, std::nullopt, member != nullptr};
  if (member) stored.payload = PayloadFile{path, member->offset, member->size, file};
  if (findings) {
    const ProgressMeter unwatched(nullptr, nullptr);
    const ProgressMeter& counting = meter ? *meter : unwatched;
    counting.expect(check_reads(*members));
    MeteredSource source(*file, counting);
    *findings = findings_of(check_container(source, std::move(members).value(), stored.text));
  }
  return stored;
}

// A capsule read through a pipe or a device, or a document in a regular
// file: whole, up to `limit` bytes.
Expected<StoredCapsule, AppError> read_whole_capsule(const std::filesystem::path& path, int fd, std::uint64_t limit,
                                                     std::uint64_t expected, ContainerFindings* findings) {
  auto bytes = read_to_end(fd, limit, expected);
  if (!bytes && bytes.error() == EFBIG)
    return AppError{texts::cannot_read(display_path(path)), {texts::larger_than_any_capsule(limit >> 20)}};
  if (!bytes) return AppError{texts::cannot_read(display_path(path)), {os_error_text(bytes.error())}};
  const std::string& data = bytes.value();
  const auto* raw = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::span<const std::uint8_t> view(raw, data.size());
  if (is_zorb_container(view)) {
    // Read as it came; a payload.bin in it cannot be read again from a pipe.
    const auto refused = [&path](const CoreError& error) { return AppError{display_path(path) + ": " + error.display(), {}}; };
    BytesSource source(view);
    auto members = read_container_members(source);
    if (!members) return refused(members.error());
    auto text = extract_capsule_json(source, *members);
    if (!text) return refused(text.error());
    const bool payload_member = find_member(*members, kPayloadMember) != nullptr;
    if (findings) {
      *findings = findings_of(check_container(source, std::move(members).value(), *text));
      // payload.bin from a pipe is not kept, since it cannot be read again, and
      // verify treats it as absent, digest and all.
      findings->payload_digest.reset();
    }
    return StoredCapsule{std::move(text).value(), true, std::nullopt, payload_member};
  }
  if (!is_valid_utf8(data))
    return AppError{texts::not_a_capsule_file(display_path(path)), {}};
  return StoredCapsule{std::move(bytes).value(), false, std::nullopt, false};
}

Expected<StoredCapsule, AppError> read_stored_capsule(const std::filesystem::path& path, ContainerFindings* findings,
                                                      const ProgressMeter* meter) {
  struct stat info {};
  Descriptor fd(open_to_read(path, info));
  if (fd.get() < 0) return AppError{texts::cannot_read(display_path(path)), {os_error_text(-fd.get())}};
  if (S_ISDIR(info.st_mode)) return AppError{texts::cannot_read(display_path(path)), {os_error_text(EISDIR)}};
  if (!S_ISREG(info.st_mode)) return read_whole_capsule(path, fd.get(), kLargestStreamedCapsule, 0, findings);
  // A regular file: a container is read in place, a document whole.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::shared_ptr<ContainerFile> file = ContainerFile::adopt(fd.release(), size);
  if (starts_like_container(*file)) return read_container(path, file, findings, meter);
  if (size > kLargestCapsuleDocument)
    return AppError{texts::cannot_read(display_path(path)), {texts::larger_than_any_capsule(kLargestCapsuleDocument >> 20)}};
  if (::lseek(file->descriptor(), 0, SEEK_SET) != 0)
    return AppError{texts::cannot_read(display_path(path)), {os_error_text(errno)}};
  return read_whole_capsule(path, file->descriptor(), kLargestCapsuleDocument, size, findings);
}

// The regular file beside an extracted capsule.json that its document names,
// opened once; nothing when there is none.
Expected<std::optional<PayloadFile>, AppError> open_payload_beside(const std::filesystem::path& capsule_path) {
  const std::filesystem::path beside = capsule_path.parent_path() / kPayloadMember;
  struct stat info {};
  Descriptor fd(open_to_read(beside, info));
  if (fd.get() == -ENOENT) return std::optional<PayloadFile>{};
  if (fd.get() < 0) return AppError{texts::cannot_read(display_path(beside)), {os_error_text(-fd.get())}};
  if (!S_ISREG(info.st_mode)) return AppError{texts::payload_file_not_regular(display_path(beside)), {}};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  return std::optional<PayloadFile>{PayloadFile{beside, 0, size, ContainerFile::adopt(fd.release(), size)}};
}

}  // namespace

bool names_payload_file(const JsonValue& document) {
  const JsonValue* ciphertext = document.at_pointer("/payload/ciphertext");
  const std::string* text = ciphertext ? ciphertext->as_string() : nullptr;
  return text && *text == kPayloadReference;
}

Expected<std::string, AppError> read_capsule_file(const std::filesystem::path& path, ContainerFindings* findings,
                                                  const ProgressMeter* meter) {
  auto stored = read_stored_capsule(path, findings, meter);
  if (!stored) return std::move(stored).error();
  return std::move(stored->text);
}

Expected<CapsuleDocument, AppError> load_capsule_document(const std::filesystem::path& path,
                                                          ContainerFindings* findings, const ProgressMeter* meter) {
  auto stored = read_stored_capsule(path, findings, meter);
  if (!stored) return std::move(stored).error();
  auto document = parse_json(stored->text);
  if (!document) return AppError{texts::not_valid_json(display_path(path)), {document.error().display()}};
  CapsuleDocument loaded{std::move(stored->text), std::move(document).value(), std::move(stored->payload),
                         std::nullopt, stored->payload_member};
  // An extracted container: the document names payload.bin, which lies beside it.
  if (!stored->in_container && names_payload_file(loaded.document)) {
    auto beside = open_payload_beside(path);
    if (beside) loaded.payload = std::move(beside).value();
    else loaded.payload_problem = std::move(beside).error();
  }
  return loaded;
}

Expected<LoadedCapsule, AppError> load_capsule(const std::filesystem::path& path) {
  auto loaded = load_capsule_document(path);
  if (!loaded) return std::move(loaded).error();
  std::optional<PayloadFile> payload;
  if (names_payload_file(loaded->document)) {
    if (loaded->payload_problem) return std::move(*loaded->payload_problem);
    if (!loaded->payload) return AppError{texts::payload_file_missing(display_path(path)), {}};
    if (loaded->payload->size < kPayloadTagSize)
      return AppError{texts::payload_file_too_short(display_path(path)), {}};
    payload = std::move(loaded->payload);
  }
  // The text goes before the record is built: a document of 50 MB is held once less.
  std::string().swap(loaded->text);
  auto capsule = parse_capsule(std::move(loaded->document));
  if (!capsule) return AppError{texts::capsule_refused(capsule.error().display()), {}};
  // Inline bytes beside a payload.bin: which of the two would a reader take?
  if (loaded->payload_member && is_hex(capsule->payload_ciphertext()))
    return AppError{texts::inline_capsule_with_payload_file(display_path(path)), {}};
  return LoadedCapsule{std::move(capsule).value(), std::move(payload)};
}

}  // namespace lateryn::jobs
