/*
 * Rebuilds a container around the capsule it already holds, without unlocking or decrypting
 * anything. renew_steps opens the input, has the kept parts and the capsule checked, then writes a
 * new container into a pending file, either in one go or by streaming the payload through
 * copy_payload. Errors from reading, writing and building are collected first and sorted into one
 * message afterwards. Nothing appears under the output's name until the commit, which comes last,
 * after the input has been closed.
 */
#include "jobs/renew_job.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>

#include "jobs/app_error.hpp"
#include "jobs/capsule_file.hpp"
#include "jobs/container_file.hpp"
#include "jobs/file_io.hpp"
#include "jobs/texts.hpp"
#include "jobs/unlock_text.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn::jobs {
namespace {

JobResult failure(std::string text) { return {false, std::move(text)}; }

// payload.bin copied into the new container a piece at a time, its SHA-256
// taken over the very bytes written: the manifest names payload.hash for it,
// so a payload that does not match stops the renewal.
Status copy_payload(ContainerFile& from, const ContainerMember& member, StreamedContainer& into,
                    const std::string& payload_hash, const ProgressMeter& meter, bool& unreadable) {
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
  // Sized to the payload when that is under 1 MiB: 300 bytes get a 300-byte buffer, 2.5 MiB go
  // through as pieces of 1, 1 and 0.5 MiB. The lower bound of 1 keeps the buffer non-empty for an
  // empty payload, for which the loop never runs.
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(kPiece, std::max<std::uint64_t>(member.size, 1))));
  Sha256Hasher hasher;
  for (std::uint64_t done = 0; done < member.size;) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), member.size - done));
    const auto bytes = std::span(piece).first(take);
    if (!from.read(member.offset + done, bytes)) {
      // Lets the caller tell a failed read from a damaged container, which would otherwise both
      // arrive as a CoreError.
      unreadable = true;
      return CoreError{ErrorKind::Capsule, "zorb: the container could not be read"};
    }
    hasher.update(bytes);
    into.append_payload(bytes);
    done += take;
    if (!meter.advance(take)) return CoreError{ErrorKind::Capsule, "renewal cancelled"};
  }
  // Known only after the last piece, when all bytes are already in the pending file; the error
  // keeps renew_steps from finishing and committing it.
  if (tagged_digest(hasher.finish()) != payload_hash)
    return CoreError{ErrorKind::Capsule, "zorb: payload.bin does not match payload.hash — the container is damaged"};
  return {};
}

JobResult renew_steps(const RenewJobRequest& request) {
  const std::filesystem::path input = path_from_utf8(trim(request.input_path));
  const bool in_place = trim(request.output_path).empty();
  const std::filesystem::path output = in_place ? input : path_from_utf8(trim(request.output_path));
  auto file = ContainerFile::open(input);
  if (!file) return failure(texts::cannot_read(display_path(input)) + ": " + os_error_text(file.error()));
  const auto refused = [&](const CoreError& error) { return failure(display_path(input) + ": " + error.display()); };
  auto kept = read_kept_contents(**file);
  if (!kept) return refused(kept.error());

  const auto document = parse_json(kept->capsule_json);
  if (!document) return failure(texts::capsule_not_valid(display_path(input), document.error().display()));
  if (auto capsule = validate_capsule(*document); !capsule)
    return failure(texts::capsule_not_valid(display_path(input), capsule.error().display()));
  // Refused both ways: a capsule that names a payload file the container lacks, and a payload file
  // the capsule does not name.
  if (names_payload_file(*document) != kept->payload.has_value())
    return failure(display_path(input) + ": " + std::string(texts::kRenewFormMismatch));
  // An early answer that spares the copying. A file that turns up later is still caught by the
  // commit, as EEXIST.
  if (!in_place && std::filesystem::exists(output)) return failure(texts::renew_output_exists(display_path(output)));

  ContainerOptions options;
  options.capsule_json = kept->capsule_json;
  // A pointer, so `document` has to outlive the build.
  options.capsule_document = &*document;
  options.title = kept->title;
  options.embedded_beacon = kept->beacon;

  const ProgressMeter meter(request.progress.get(), request.cancel.get());
  PendingFile out_file(output);
  ContainerFileSink sink{out_file};
  Status built;
  bool unreadable = false;
  if (kept->payload) {
    meter.expect(kept->payload->size);
    StreamedContainer container(sink, kept->payload->size);
    const JsonValue* hash = document->at_pointer("/payload/hash");
    built = copy_payload(**file, *kept->payload, container, hash && hash->as_string() ? *hash->as_string() : "", meter,
                         unreadable);
    if (built) built = container.finish(options);
  } else {
    built = build_container(options, sink);
  }
  // The order matters: a cancel, a failed read or a failed write can each leave `built` failed
  // too, so the specific causes are asked for first. A cancel that came after a complete build
  // also ends here, before the commit.
  if (meter.cancelled()) return {false, std::string(texts::kOperationCancelled)};
  if (unreadable) return failure(texts::cannot_read(display_path(input)));
  if (out_file.error() != 0)
    return failure(texts::cannot_write(display_path(output)) + ": " + os_error_text(out_file.error()));
  if (!built) return refused(built.error());
  // The input is read to its end; it must be closed before a new file can take its name everywhere.
  file.value().reset();
  // In place, the new container replaces the old one in one step once it is
  // complete on disk; elsewhere it never replaces anything.
  if (auto written = out_file.commit(!in_place); !written) {
    if (written.error() == EEXIST) return failure(texts::renew_output_exists(display_path(output)));
    return failure(texts::cannot_write(display_path(output)) + ": " + os_error_text(written.error()));
  }
  return {true, texts::container_renewed(display_path(output))};
}

}  // namespace

std::string renewed_copy_path(const std::string& container_path) {
  const std::filesystem::path path = path_from_utf8(trim(container_path));
  std::filesystem::path copy = path;
  // Only the last extension is split off: "a.b.zorb" becomes "a.b-renewed.zorb". Whether that name
  // is free is not checked here.
  copy.replace_filename(path.stem().string() + "-renewed" + path.extension().string());
  return copy.string();
}

JobResult run_renew_job(const RenewJobRequest& request) {
  try {
    return renew_steps(request);
  } catch (const std::bad_alloc&) {
    return {false, std::string(texts::kOutOfMemory)};
  }
}

}  // namespace lateryn::jobs
