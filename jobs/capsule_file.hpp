#pragma once
// Reading a capsule from disk: a `.zorb` container (its capsule.json entry),
// a bare capsule document, or an extracted container (capsule.json with
// payload.bin beside it). Each file is opened once and taken for what the
// open file says it is. A container in a regular file is read in place: its
// directory from the end, then only the members asked for; anything else (a
// pipe, a device) is read whole, but never past what a capsule can hold.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/app_error.hpp"
#include "jobs/container_file.hpp"
#include "jobs/progress.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/capsule/document.hpp"

namespace lateryn::jobs {

// Where the bytes of a capsule's payload.bin lie: a member of its container,
// or the whole file beside an extracted capsule.json. `file` is that file,
// opened once when the capsule was read: every later read of payload.bin
// goes to it, never again to the path, which may name something else by then.
struct PayloadFile {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::shared_ptr<ContainerFile> file;
};

// What a container holds beyond its capsule.json, checked as a whole
// (check_container), with the digest of its payload.bin taken on the way.
struct ContainerFindings {
  std::vector<std::string> problems;
  std::optional<Sha256Digest> payload_digest;
  // What is sound but worth knowing, such as a page from an earlier release.
  std::vector<std::string> warnings;
  bool container = false;  // the file was a container, so the rest was checked
  bool page_outdated = false;  // its page is a genuine one of an earlier release
};

// The capsule document text exactly as stored, or an error whose message
// names the file. With `findings`, a container is also checked as a whole;
// `meter` counts what that reads and can stop it.
Expected<std::string, AppError> read_capsule_file(const std::filesystem::path& path,
                                                  ContainerFindings* findings = nullptr,
                                                  const ProgressMeter* meter = nullptr);

// A capsule document read and parsed once: its text exactly as stored (what
// a container carries unchanged), the parsed document, and where a
// payload.bin lies: the container's member whatever the document says
// (nothing for a container read whole from a pipe), or, when the document
// names payload.bin, the regular file beside it (nothing when no such file
// exists). A payload.bin beside it that cannot serve (a pipe, a device, a
// folder, or unreadable) is the payload problem instead.
struct CapsuleDocument {
  std::string text;
  JsonValue document;
  std::optional<PayloadFile> payload;
  std::optional<AppError> payload_problem;
  bool payload_member = false;  // the container has a payload.bin member
};

// read_capsule_file, then the JSON reader: a text that is not JSON fails with
// "PATH — не валидный JSON" and the reader's message as its cause.
Expected<CapsuleDocument, AppError> load_capsule_document(const std::filesystem::path& path,
                                                          ContainerFindings* findings = nullptr,
                                                          const ProgressMeter* meter = nullptr);

// The validated capsule at `path`, as the open job takes it; a document that
// does not validate is refused before any cryptography, and so is one whose
// payload.ciphertext and payload.bin disagree: it names payload.bin and
// there is none that can serve, or one shorter than the tag; or its
// ciphertext is inline and its container holds a payload.bin all the same.
// A document that names another reference gets no payload.bin.
struct LoadedCapsule {
  CapsuleV2 capsule;
  std::optional<PayloadFile> payload;  // set exactly when the ciphertext is payload.bin
};
Expected<LoadedCapsule, AppError> load_capsule(const std::filesystem::path& path);

// Whether the document's ciphertext is the payload.bin reference.
bool names_payload_file(const JsonValue& document);

}  // namespace lateryn::jobs
