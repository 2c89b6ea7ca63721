#pragma once
// The .zorb container: a ZIP archive (every entry stored, fixed order, zero
// timestamps) that carries a capsule document byte for byte together with the
// offline opener page, README.txt, the protocol documents under spec/, an
// optional pre-fetched beacon and a manifest of SHA-256 digests.
//
// build_container writes one; is_zorb_container and extract_capsule_json read
// one back. Both sides are pure: bytes in, bytes or a CoreError (kind Capsule)
// out. Output is deterministic: equal inputs give byte-identical containers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn {

class JsonValue;

// A beacon already fetched for the unlock round, shipped as beacon.json.
struct EmbeddedBeacon {
  std::uint64_t round = 0;
  std::string signature;   // hex of the round's BLS signature
  std::string randomness;  // hex
};

// A document of the spec/ folder: its path below spec/ (forward slashes).
struct SpecDocument {
  std::string name;
  std::vector<std::uint8_t> content;
};

struct ContainerOptions {
  // The capsule document exactly as sealed; it becomes capsule.json unchanged.
  // A view: the caller keeps the text alive for the call.
  std::string_view capsule_json;
  // The same document already parsed, when the caller holds it, so that a
  // text of up to 50 MB is not parsed a second time. It must be what
  // parse_json gives for capsule_json; when absent, the text is parsed here.
  const JsonValue* capsule_document = nullptr;
  // Page and README title; absent shows "Time Capsule" and no README title line.
  std::optional<std::string> title;
  std::optional<EmbeddedBeacon> embedded_beacon;
  // Lines appended to the README's DOCUMENTS list after the built-in lines.
  std::vector<std::string> extra_pointers;
  // Replaces the built-in spec/ documents when present.
  std::optional<std::vector<SpecDocument>> spec_documents;
};

// The ciphertext carried inline may be at most this many bytes (25 MiB).
inline constexpr std::uint64_t kInlineCiphertextCeiling = 25ull * 1024 * 1024;

Result<std::vector<std::uint8_t>> build_container(const ContainerOptions& options);

// A ciphertext above the inline ceiling (or, on request, any ciphertext)
// travels as this member of the container, and the document's
// payload.ciphertext names it with this reference. The member holds exactly
// the bytes the inline hex would encode: the AES-256-GCM ciphertext and its
// tag; payload.hash is their SHA-256 as for inline bytes.
inline constexpr std::string_view kPayloadMember = "payload.bin";
inline constexpr std::string_view kPayloadReference = "zorb://payload.bin";

// Where build_container can write a container as it goes instead of into one
// buffer: bytes in order, and a few bytes rewritten at an earlier offset once
// an entry's CRC-32 and size are known. After a call that returns false the
// sink is given nothing more and the build fails; the sink keeps the reason.
class ContainerSink {
 public:
  virtual ~ContainerSink() = default;
  // The whole container's size, told once before the first byte.
  virtual void expect(std::uint64_t /*size*/) {}
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
  virtual bool rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

// The same container, handed to `sink` piece by piece. Refusals of the input
// come before the first byte reaches the sink.
Status build_container(const ContainerOptions& options, ContainerSink& sink);

// A container whose ciphertext is payload.bin, written in one pass while the
// sealer produces the ciphertext: mimetype and payload.bin first, then, once
// the document exists, capsule.json and everything after it as
// build_container writes them. The manifest lists payload.bin with the
// document's payload.hash, which the sealer took over the same bytes.
class StreamedContainer {
 public:
  // Starts the archive, up to the first byte of a payload.bin that will hold
  // `payload_size` bytes. `zip64_from` is for tests only: sizes and offsets
  // from that value on get ZIP64 records, as those past 4 GiB always do.
  StreamedContainer(ContainerSink& sink, std::uint64_t payload_size, std::uint64_t zip64_from = 0xFFFFFFFF);
  ~StreamedContainer();
  StreamedContainer(const StreamedContainer&) = delete;
  StreamedContainer& operator=(const StreamedContainer&) = delete;

  // The next bytes of payload.bin, in order.
  void append_payload(std::span<const std::uint8_t> bytes);

  // Ends payload.bin and writes the rest of the container for this document,
  // whose payload.ciphertext must be kPayloadReference. Refuses when
  // payload.bin did not get the announced size or the sink failed.
  Status finish(const ContainerOptions& options);

 private:
  struct Writer;
  std::unique_ptr<Writer> writer_;
};

// True when the bytes begin with a stored "mimetype" entry holding
// "application/x-zorb", the way every container starts.
bool is_zorb_container(std::span<const std::uint8_t> data);

// A container read in place, such as a file: the reader asks for the pieces
// it needs, never for the whole.
class ContainerSource {
 public:
  virtual ~ContainerSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `into` with the bytes from `offset` on, which lie inside size();
  // false when they cannot be read.
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> into) = 0;

  // Hands the `size` bytes from `offset` on, in order and a piece at a
  // time, to every one of `consumers`; false when they cannot be read. This
  // one reads each piece and gives it to the consumers in turn; a source may
  // run the consumers side by side instead, each still seeing every piece
  // in order.
  using Consumer = std::function<void(std::span<const std::uint8_t>)>;
  virtual bool read_into(std::uint64_t offset, std::uint64_t size, std::span<const Consumer> consumers);
};

// One entry of a container's directory: where its stored bytes lie.
struct ContainerMember {
  std::string name;
  std::uint16_t method = 0;  // 0: stored
  std::uint64_t offset = 0;  // of the content, past the local header
  std::uint64_t size = 0;    // as stored, compressed or not
  std::uint32_t crc32 = 0;   // what the directory says the content's CRC-32 is
};

// The most each member can hold, from what the writer can put there: a
// member above its limit is refused before any of it is read.
//
// capsule.json: a document whose ciphertext stands at the inline ceiling
// holds 52,428,800 hex digits and a few kilobytes besides (age header,
// salts, storage entries, proofs); 64 MiB leaves more than 11 MiB for those.
inline constexpr std::uint64_t kCapsuleJsonLimit = std::uint64_t{64} << 20;
// OPEN-ME.html: the template (under 1 MiB) with the capsule text
// script-escaped in it, where every "<" grows to six bytes.
inline constexpr std::uint64_t kOpenerPageLimit = std::uint64_t{160} << 20;
// manifest.json: one line of about 100 bytes per member.
inline constexpr std::uint64_t kManifestLimit = std::uint64_t{1} << 20;
// beacon.json: a round number and two hex strings, about 200 bytes.
inline constexpr std::uint64_t kBeaconJsonLimit = std::uint64_t{64} << 10;
// README.txt: a 4 KB template with the title and pointer lines.
inline constexpr std::uint64_t kReadmeLimit = std::uint64_t{1} << 20;
// Each document under spec/; the largest built-in one is about 20 KB.
inline constexpr std::uint64_t kSpecDocumentLimit = std::uint64_t{4} << 20;
// payload.bin: AES-GCM's 2^36 - 32 bytes of ciphertext and its 16-byte tag.
inline constexpr std::uint64_t kPayloadMemberLimit = (std::uint64_t{1} << 36) - 16;
// The central directory: a container's is about a kilobyte.
inline constexpr std::uint64_t kDirectoryLimit = std::uint64_t{16} << 20;

// The member of that name, or nothing.
const ContainerMember* find_member(std::span<const ContainerMember> members, std::string_view name);

// The limit of a member of that name; none for a name the writer never
// uses (mimetype and names of no role are bounded by the file alone).
std::optional<std::uint64_t> member_size_limit(std::string_view name);

// The directory, in its order, read from the end of the container once the
// container is one that every ZIP tool reads the same way: end records
// (ZIP64 ones included) that agree with each other and with the directory
// exactly; plain relative names (printable ASCII, no backslash, no empty,
// "." or ".." part, no leading or trailing slash) unique also in any letter
// case; stored entries only, unencrypted, without data descriptors; local
// headers that agree with their records; entries that fill the archive from
// its first byte to the directory without gap or overlap; no member above
// its limit. Else the reader's refusal, which names the entry. The work is
// linear in the size of the directory; contents are not read.
Result<std::vector<ContainerMember>> read_container_members(ContainerSource& source);

// The text of the archive's capsule.json entry, once read_container_members
// accepts the archive, the text is UTF-8 and it matches its CRC-32. Never
// reads outside `data`.
Result<std::string> extract_capsule_json(std::span<const std::uint8_t> data);
// The same, reading only the directory and capsule.json from the source.
Result<std::string> extract_capsule_json(ContainerSource& source);
// The same for a directory that read_container_members already gave.
Result<std::string> extract_capsule_json(ContainerSource& source, std::span<const ContainerMember> members);

// Whether the capsule's form and the container's members agree: an inline
// ciphertext (hex) with no payload.bin member, or payload.ciphertext exactly
// kPayloadReference with a payload.bin of at least an AES-GCM tag's 16
// bytes. Nothing when they do, else the problem as check_container words it.
std::optional<std::string> payload_form_problem(const JsonValue& capsule, std::span<const ContainerMember> members);

// The container as a whole, beyond its capsule.json: the capsule's form
// against the members (payload_form_problem), every member against its
// CRC-32, every entry but the manifest listed in manifest.json with its
// SHA-256, nothing listed that is not there, and OPEN-ME.html exactly the
// page that build_container writes for this capsule.json (with the page's
// own title and the container's beacon.json, or that of any earlier
// release, which is a warning). Each problem is one text, in
// that order; none for a container as the writer made it. A container the
// reader refuses has that refusal as its one problem. Every member is read
// once for both sums; the page, the manifest and beacon.json once more.
std::vector<std::string> check_container(std::span<const std::uint8_t> data);

// What check_container finds in a container read in place, and the SHA-256
// of its payload.bin, taken in the same read as its CRC-32: the digest that
// payload.hash must match. A member that cannot be read is the
// problem "zorb: the container could not be read".
// A page that is a genuine one of an earlier release is no problem: it is
// a warning that names the release and what its page cannot do.
struct ContainerCheck {
  std::vector<std::string> problems;
  std::optional<Sha256Digest> payload_digest;
  std::vector<std::string> warnings;
  bool page_outdated = false;  // renewal would give the container today's page
};
ContainerCheck check_container(ContainerSource& source);
// The same for a container whose directory and capsule.json the caller has
// read already (read_container_members, extract_capsule_json).
ContainerCheck check_container(ContainerSource& source, std::vector<ContainerMember> members,
                               std::string_view capsule_json);

// What renewal keeps of a container: its capsule.json byte for byte, the
// title its page was written with (none when README.txt names none), its
// beacon.json, and its payload.bin member, to be copied as it is. Around
// them a renewed container gets today's page, README and documents.
struct KeptContents {
  std::string capsule_json;
  std::optional<std::string> title;
  std::optional<EmbeddedBeacon> beacon;
  std::optional<ContainerMember> payload;
};
Result<KeptContents> read_kept_contents(ContainerSource& source);

// The title an opener page was written with: the text of its <title> before
// " — Lateryn Decryptor", unescaped; nothing when the page has no such title.
std::optional<std::string> opener_page_title(std::string_view page);
// A beacon.json as the writer writes it: round, signature and randomness.
std::optional<EmbeddedBeacon> parse_embedded_beacon(std::string_view json);

// ---- Building blocks of build_container, exposed for their own tests.

// "&", "<", ">" and '"' as HTML character references; nothing else changes.
std::string html_escape(std::string_view text);
// The inverse on what html_escape writes.
std::string html_unescape(std::string_view text);

// Every "<" becomes the JSON escape "\u003c", so that JSON text placed in a
// script block can neither close it nor change how the page parses it; a JSON
// reader gives back the same value. Only for JSON text.
std::string script_escape(std::string_view text);

struct Placeholder {
  std::string_view name;   // "{{LATERYN_TITLE}}", braces included
  std::string_view value;
};

// Single-pass substitution of {{LATERYN_NAME}} placeholders (NAME of A-Z and
// "_"). A well-formed placeholder missing from the table is an error;
// anything else that merely starts like one is copied through.
Result<std::string> fill_template(std::string_view text, std::span<const Placeholder> table);

// N of the marker <meta name="lateryn-page-template" content="N"> (N in
// decimal) that opener templates carry from release 1.1.0 on: the template's
// number in the record of released pages. Read from the first such marker of
// a template or of a page filled from one; nothing without a well-formed one.
std::optional<std::uint64_t> page_template_number(std::string_view page);

struct ZipEntry {
  std::string_view name;
  std::span<const std::uint8_t> content;
};

// A classic ZIP archive of stored entries in the given order: no extra
// fields, no comments, time 0 and date 1980-01-01. Refuses entry lists that
// the archive's 32-bit sizes and 16-bit count cannot describe.
Result<std::vector<std::uint8_t>> write_stored_zip(std::span<const ZipEntry> entries);

}  // namespace lateryn
