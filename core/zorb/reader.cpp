// Reading a .zorb container: recognising one, reading its directory and
// taking its capsule.json out.
//
// The directory is read from the end, a record at a time, through a source
// that may be a file many gigabytes long: only the records, the local
// headers and what the caller asks for are read. Every offset is checked
// against the source's size in 64 bits, so no value in a hostile archive can
// make the reader look outside it or reserve more than the bytes it reads.
//
// An archive is accepted only in the one form that every ZIP tool reads the
// same way, so that the capsule checked here is the capsule that unzip,
// Python's zipfile or a file manager unpacks: wherever two tools could
// disagree (which end record, which of two names, where an entry's bytes
// begin), the archive is refused instead of a reading chosen.
#include <algorithm>
#include <numeric>
#include <optional>

#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/capsule/seal.hpp"
#include "lateryn/zorb/container.hpp"
#include "zorb/crc32.hpp"
#include "zorb/parts.hpp"

namespace lateryn {
namespace {

using namespace zorb_parts;

static_assert(kPayloadMemberLimit == kMaxPayloadSize + 16, "payload.bin holds the ciphertext and its tag");

constexpr std::uint64_t kMaxCommentSize = 0xFFFF;
constexpr std::string_view kCapsuleName = "capsule.json";
constexpr std::string_view kEndRecordMagic("PK\x05\x06", 4);

// The ZIP version a stored entry with ZIP64 records needs (4.5); a higher one
// asks for features no container uses, and unzip skips such entries.
constexpr std::uint16_t kHighestVersionNeeded = 45;
// General-purpose flags: encryption (traditional, strong, masked headers),
// sizes in a data descriptor after the data; names in UTF-8 is the one flag
// a container may carry, and its names are ASCII anyway.
constexpr std::uint16_t kEncryptionFlags = 0x0001 | 0x0040 | 0x2000;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint16_t kUtf8NamesFlag = 0x0800;
// Extra fields that ZIP tools read alike and that neither rename nor re-type
// an entry: ZIP64 sizes, NTFS times, Info-ZIP's times and Unix owners. Any
// other (a Unicode path that unzip puts in place of the name, a Unix field
// holding a link target) is refused.
constexpr std::uint16_t kAllowedExtras[] = {kZip64ExtraId, 0x000a, 0x5455, 0x5855, 0x7875};
// External attributes: a Unix file type in the upper half (unzip makes a
// link or a folder of it), MS-DOS folder and volume-label bits in the lower.
constexpr std::uint32_t kUnixTypeMask = 0xF000u << 16;
constexpr std::uint32_t kUnixRegularFile = 0x8000u << 16;
constexpr std::uint32_t kDosFolderOrLabel = 0x10 | 0x08;

std::uint16_t u16_of(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32_of(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64_of(const std::uint8_t* p) { return u32_of(p) | (std::uint64_t{u32_of(p + 4)} << 32); }

CoreError fail(std::string message) { return CoreError{ErrorKind::Capsule, std::move(message)}; }

// "zorb: entry "NAME" " and the rest of the sentence.
CoreError entry_fail(std::string_view name, std::string_view rest) {
  return fail("zorb: entry " + quoted_name(name) + " " + std::string(rest));
}

std::string hex16(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {'0', 'x', kDigits[value >> 12], kDigits[(value >> 8) & 15], kDigits[(value >> 4) & 15], kDigits[value & 15]};
}

// Reads what the directory walk asks for; every request is checked against
// the source's size first, so no field of a hostile archive can send a read
// outside it or make it reserve more than the bytes that exist.
class Reader {
 public:
  explicit Reader(ContainerSource& source) : source_(source), size_(source.size()) {}

  std::uint64_t size() const { return size_; }
  bool holds(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

  // The bytes [offset, offset + length), or nothing when they lie outside or cannot be read.
  std::optional<std::vector<std::uint8_t>> bytes(std::uint64_t offset, std::uint64_t length) {
    if (!holds(offset, length)) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
    if (!source_.read(offset, out)) {
      unreadable_ = true;
      return std::nullopt;
    }
    return out;
  }
  bool unreadable() const { return unreadable_; }

 private:
  ContainerSource& source_;
  std::uint64_t size_;
  bool unreadable_ = false;
};

// ---------------------------------------------------------------- end records

// Where the directory lies and what the end records say of it.
struct DirectoryPlace {
  std::uint64_t count = 0;       // records in all
  std::uint64_t disk_count = 0;  // records on this disk
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // where the records after the directory begin
  bool split = false;     // a disk number other than 0 anywhere
};

// The ZIP64 end record sits right before its locator, which sits right
// before the classic end record: Python's zipfile looks for it there whatever
// the locator says, unzip where the locator says, so both must agree. Every
// classic field holds either its marker or the ZIP64 value, since some tools
// take the one and some the other.
Result<DirectoryPlace> zip64_place(Reader& reader, std::uint64_t end_record, const DirectoryPlace& classic,
                                   const std::uint8_t* end) {
  if (end_record < kZip64LocatorSize) return fail("zorb: ZIP64 end-of-central-directory locator not found");
  const std::uint64_t locator_at = end_record - kZip64LocatorSize;
  auto locator = reader.bytes(locator_at, kZip64LocatorSize);
  if (!locator || u32_of(locator->data()) != kZip64LocatorSignature) {
    return fail("zorb: ZIP64 end-of-central-directory locator not found");
  }
  const std::uint8_t* l = locator->data();
  const std::uint64_t record_at = u64_of(l + 8);
  auto record = locator_at >= kZip64EndRecordSize && record_at == locator_at - kZip64EndRecordSize
                    ? reader.bytes(record_at, kZip64EndRecordSize)
                    : std::nullopt;
  // The record's own size counts what follows its first 12 bytes; a longer
  // record would hold data that Python's fixed-size read takes for another.
  if (!record || u32_of(record->data()) != kZip64EndRecordSignature ||
      u64_of(record->data() + 4) != kZip64EndRecordSize - 12) {
    return fail("zorb: bad ZIP64 end-of-central-directory record");
  }
  const std::uint8_t* r = record->data();
  DirectoryPlace place;
  place.disk_count = u64_of(r + 24);
  place.count = u64_of(r + 32);
  place.size = u64_of(r + 40);
  place.offset = u64_of(r + 48);
  place.end = record_at;
  const std::uint32_t disk = u32_of(r + 16);
  const std::uint32_t directory_disk = u32_of(r + 20);
  place.split = disk != 0 || directory_disk != 0 || u32_of(l + 4) != 0 || u32_of(l + 16) > 1;

  const auto agrees16 = [](std::uint16_t field, std::uint64_t value) { return field == kMarker16 || field == value; };
  const auto agrees32 = [](std::uint32_t field, std::uint64_t value) { return field == kMarker32 || field == value; };
  if (!agrees16(u16_of(end + 4), disk) || !agrees16(u16_of(end + 6), directory_disk) ||
      !agrees16(static_cast<std::uint16_t>(classic.disk_count), place.disk_count) ||
      !agrees16(static_cast<std::uint16_t>(classic.count), place.count) ||
      !agrees32(static_cast<std::uint32_t>(classic.size), place.size) ||
      !agrees32(static_cast<std::uint32_t>(classic.offset), place.offset)) {
    return fail("zorb: the end record and the ZIP64 end record disagree");
  }
  return place;
}

// The end record: the occurrence of its signature nearest the end, as ZIP
// readers take it, followed by exactly its comment, in which no signature
// may stand (Python searches the comment too); then the ZIP64 records when
// the end record points to them or they stand before it.
Result<DirectoryPlace> directory_place(Reader& reader) {
  const std::uint64_t length = reader.size();
  const auto unreadable = [&reader](const char* message) {
    return reader.unreadable() ? fail("zorb: the container could not be read") : fail(message);
  };
  if (length < kEndRecordSize) return fail("zorb: ZIP end-of-central-directory not found");
  const std::uint64_t tail_at = length - std::min<std::uint64_t>(length, kEndRecordSize + kMaxCommentSize);
  auto tail = reader.bytes(tail_at, length - tail_at);
  if (!tail) return unreadable("zorb: ZIP end-of-central-directory not found");
  const std::string_view text = as_text(*tail);
  std::size_t in_tail = text.size() - kEndRecordSize;
  while (text.substr(in_tail, 4) != kEndRecordMagic) {
    if (in_tail == 0) return fail("zorb: ZIP end-of-central-directory not found");
    --in_tail;
  }
  const std::uint8_t* end = tail->data() + in_tail;
  if (u16_of(end + 20) != text.size() - in_tail - kEndRecordSize) {
    return fail("zorb: the end record's comment length does not match the bytes after it");
  }
  if (text.find(kEndRecordMagic, in_tail + 1) != std::string_view::npos) {
    return fail("zorb: the archive comment holds an end-of-central-directory signature");
  }
  const std::uint64_t end_record = tail_at + in_tail;

  DirectoryPlace place;
  place.disk_count = u16_of(end + 8);
  place.count = u16_of(end + 10);
  place.size = u32_of(end + 12);
  place.offset = u32_of(end + 16);
  place.end = end_record;
  place.split = u16_of(end + 4) != 0 || u16_of(end + 6) != 0;
  const bool marked = u16_of(end + 4) == kMarker16 || u16_of(end + 6) == kMarker16 ||
                      place.disk_count == kMarker16 || place.count == kMarker16 || place.size == kMarker32 ||
                      place.offset == kMarker32;
  auto before = end_record >= kZip64LocatorSize ? reader.bytes(end_record - kZip64LocatorSize, 4) : std::nullopt;
  if (reader.unreadable()) return fail("zorb: the container could not be read");
  const bool locator_before = before && u32_of(before->data()) == kZip64LocatorSignature;
  if (!marked && !locator_before) return place;
  auto zip64 = zip64_place(reader, end_record, place, end);
  if (!zip64 && reader.unreadable()) return fail("zorb: the container could not be read");
  return zip64;
}

// ---------------------------------------------------------------- names

// Why a name is not a plain relative path that every tool unpacks under
// that same name, or nothing. Python's zipfile cuts a name at a NUL, turns
// "\" into "/" on Windows and drops empty, "." and ".." parts and a drive;
// unzip strips leading "/" and "../"; Windows drops trailing dots and
// spaces and refuses some characters; and names beyond ASCII are decoded as
// UTF-8 by some tools and as code page 437 by others.
std::optional<std::string_view> name_fault(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return "a character that is not printable ASCII";
  }
  if (name.find('\\') != std::string_view::npos) return "a backslash";
  if (name.find_first_of(":*?\"<>|") != std::string_view::npos) {
    return "a character Windows does not allow in file names";
  }
  if (name.starts_with('/')) return "a leading slash";
  if (name.ends_with('/')) return "a trailing slash";
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return "an empty, \".\" or \"..\" part";
    if (part.ends_with('.') || part.ends_with(' ')) return "a part ending in a dot or a space";
    start = slash + 1;
  }
  return std::nullopt;
}

// Names that one file system could take for one file: the same name twice
// (this reader would see the first, an unzip tool keeps the last), the same
// name in another letter case (one file on Windows and macOS), or a name
// that another uses as a folder. Sorted with "/" below every other
// character, a name that is a folder of others comes right before them.
Status names_unique(std::span<const ContainerMember> members) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::string key = members[i].name;
    for (char& c : key) c = c == '/' ? '\x01' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    keys.emplace_back(std::move(key), i);
  }
  // Equal keys in the order of their names, so that the same name twice stands side by side.
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return members[a.second].name < members[b.second].name;
  });
  std::optional<CoreError> other;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const std::string& first = members[keys[i - 1].second].name;
    const std::string& second = members[keys[i].second].name;
    if (keys[i - 1].first == keys[i].first) {
      if (first == second) return fail("zorb: two entries of the container have the same name — refusing");
      if (!other) other = fail("zorb: entries " + quoted_name(first) + " and " + quoted_name(second) +
                               " differ only in letter case");
    } else if (!other && keys[i].first.size() > keys[i - 1].first.size() &&
               keys[i].first.starts_with(keys[i - 1].first) && keys[i].first[keys[i - 1].first.size()] == '\x01') {
      other = fail("zorb: entry " + quoted_name(first) + " is also the folder of " + quoted_name(second));
    }
  }
  if (other) return *other;
  return {};
}

// ---------------------------------------------------------------- records

// The extra fields of a header: well formed (each field inside the block,
// nothing left over, ZIP64 at most once) and each of a type in
// kAllowedExtras. The ZIP64 field, if any, is handed back.
Result<std::optional<std::span<const std::uint8_t>>> extra_fields(std::string_view name,
                                                                 std::span<const std::uint8_t> extra) {
  std::optional<std::span<const std::uint8_t>> zip64;
  for (std::size_t at = 0; at < extra.size();) {
    if (extra.size() - at < 4) return entry_fail(name, "has a malformed extra field");
    const std::uint16_t id = u16_of(extra.data() + at);
    const std::size_t length = u16_of(extra.data() + at + 2);
    if (length > extra.size() - at - 4) return entry_fail(name, "has a malformed extra field");
    if (std::find(std::begin(kAllowedExtras), std::end(kAllowedExtras), id) == std::end(kAllowedExtras)) {
      return entry_fail(name, "has an extra field of type " + hex16(id) + ", which ZIP tools read differently");
    }
    if (id == kZip64ExtraId) {
      if (zip64) return entry_fail(name, "has a malformed extra field");
      zip64 = extra.subspan(at + 4, length);
    }
    at += 4 + length;
  }
  return zip64;
}

// One directory record as read, before its local header is looked at.
struct Record {
  ContainerMember member;
  std::uint16_t flags = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t local = 0;  // offset of the local header
  std::uint64_t local_end = 0;  // past the local header's name and extra field
};

// The ZIP version in a "needed to extract" field: ZIP64 at most, with no host byte.
bool version_readable(std::uint16_t needed) { return needed <= kHighestVersionNeeded; }

// Everything a directory record says on its own: the name, method, flags,
// version, disk, attributes and extra fields, and the values that its ZIP64
// field stands in for (in the header's order: size, compressed size, local
// header offset; exactly as many as are marked). A marked value without a
// ZIP64 field stands as it is, as in other readers.
Result<Record> directory_record(const std::uint8_t* h, std::span<const std::uint8_t> name_and_extra,
                                std::size_t name_length) {
  Record record;
  ContainerMember& member = record.member;
  member.name = std::string(as_text(name_and_extra.first(name_length)));
  const std::string_view name = member.name;
  if (const auto fault = name_fault(name)) {
    return fail("zorb: entry name " + quoted_name(name) + " is not a plain relative path (" + std::string(*fault) +
                ")");
  }
  member.method = u16_of(h + 10);
  if (member.method != 0) {
    if (name == kCapsuleName) {
      return fail("zorb: capsule.json is compressed — extract the archive with a ZIP tool and read capsule.json");
    }
    return entry_fail(name, "is compressed (method " + std::to_string(member.method) +
                                "); a container stores every entry as it is");
  }
  record.flags = u16_of(h + 8);
  if (record.flags & kEncryptionFlags) return entry_fail(name, "is marked as encrypted");
  if (record.flags & kDataDescriptorFlag) return entry_fail(name, "has its sizes in a data descriptor after its data");
  if (record.flags & ~kUtf8NamesFlag) {
    return entry_fail(name, "carries ZIP flags " + hex16(record.flags) + ", which no container sets");
  }
  if (!version_readable(u16_of(h + 6))) return entry_fail(name, "needs a ZIP version above 4.5 to extract");
  if (u16_of(h + 34) != 0) return fail("zorb: the archive is split over several disks");
  const std::uint32_t attributes = u32_of(h + 38);
  const std::uint32_t unix_type = attributes & kUnixTypeMask;
  if ((unix_type != 0 && unix_type != kUnixRegularFile) || (attributes & kDosFolderOrLabel)) {
    return entry_fail(name, "is not a regular file by its attributes");
  }
  member.crc32 = u32_of(h + 16);
  member.size = u32_of(h + 20);
  record.uncompressed = u32_of(h + 24);
  record.local = u32_of(h + 42);

  auto zip64 = extra_fields(name, name_and_extra.subspan(name_length));
  if (!zip64) return std::move(zip64).error();
  std::uint64_t* marked[3];
  std::size_t wanted = 0;
  if (record.uncompressed == kMarker32) marked[wanted++] = &record.uncompressed;
  if (member.size == kMarker32) marked[wanted++] = &member.size;
  if (record.local == kMarker32) marked[wanted++] = &record.local;
  if (*zip64) {
    if ((*zip64)->size() != 8 * wanted) return fail("zorb: bad central directory header");
    for (std::size_t i = 0; i < wanted; ++i) *marked[i] = u64_of((*zip64)->data() + 8 * i);
  }
  return record;
}

// The local header agrees with the directory record on everything that a
// reader going through the local headers alone would use: name, method,
// flags, CRC-32 and sizes (in its ZIP64 field, which holds both sizes, when
// it marks them).
Status local_header_agrees(const Record& record, const std::uint8_t* l, std::span<const std::uint8_t> name_and_extra) {
  const ContainerMember& member = record.member;
  const auto disagrees = [&](const char* field) {
    return fail("zorb: the local header of entry " + quoted_name(member.name) +
                " disagrees with its directory record on the " + field);
  };
  const std::size_t name_length = u16_of(l + 26);
  if (as_text(name_and_extra.first(name_length)) != member.name) return disagrees("name");
  if (u16_of(l + 8) != member.method) return disagrees("method");
  if (u16_of(l + 6) != record.flags) return disagrees("flags");
  if (u32_of(l + 14) != member.crc32) return disagrees("CRC-32");
  if (!version_readable(u16_of(l + 4))) return entry_fail(member.name, "needs a ZIP version above 4.5 to extract");
  auto zip64 = extra_fields(member.name, name_and_extra.subspan(name_length));
  if (!zip64) return std::move(zip64).error();
  std::uint64_t compressed = u32_of(l + 18);
  std::uint64_t uncompressed = u32_of(l + 22);
  const bool marked = compressed == kMarker32 || uncompressed == kMarker32;
  if (marked != zip64->has_value() || (marked && (*zip64)->size() != 16)) return disagrees("sizes");
  if (uncompressed == kMarker32) uncompressed = u64_of((*zip64)->data());
  if (compressed == kMarker32) compressed = u64_of((*zip64)->data() + 8);
  if (compressed != member.size || uncompressed != record.uncompressed) return disagrees("sizes");
  return {};
}

// Sorted by where they begin, the entries must fill the archive from its
// first byte to the directory: each local header right where the previous
// entry's data ends. An entry that begins earlier overlaps the one before
// (one local header under many records is the cheapest such archive); one
// that begins later leaves bytes that no record lists.
Status entries_tile(std::span<const Record> records, std::uint64_t directory) {
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].local < records[b].local; });
  std::uint64_t next = 0;
  const Record* previous = nullptr;
  for (const std::size_t i : order) {
    const Record& record = records[i];
    if (record.local < next) {
      return fail("zorb: entries " + quoted_name(previous->member.name) + " and " + quoted_name(record.member.name) +
                  " overlap");
    }
    if (record.local > next) {
      return fail("zorb: bytes before entry " + quoted_name(record.member.name) + " belong to no entry");
    }
    next = record.member.offset + record.member.size;
    previous = &record;
  }
  if (next != directory) return fail("zorb: bytes before the central directory belong to no entry");
  return {};
}

}  // namespace

namespace zorb_parts {

std::string quoted_name(std::string_view name) {
  std::string out;
  append_json_string(out, name);
  return out;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (std::uint64_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace zorb_parts

std::optional<std::uint64_t> member_size_limit(std::string_view name) {
  if (name == kCapsuleName) return kCapsuleJsonLimit;
  if (name == "OPEN-ME.html") return kOpenerPageLimit;
  if (name == "manifest.json") return kManifestLimit;
  if (name == "beacon.json") return kBeaconJsonLimit;
  if (name == "README.txt") return kReadmeLimit;
  if (name == kPayloadMember) return kPayloadMemberLimit;
  if (name.starts_with("spec/")) return kSpecDocumentLimit;
  return std::nullopt;
}

bool is_zorb_container(std::span<const std::uint8_t> data) {
  // A stored "mimetype" entry first, with no extra field: its content starts
  // right after the 30-byte header and the 8-byte name.
  constexpr std::string_view kSignature("PK\x03\x04", 4);
  if (data.size() < 57) return false;
  const std::string_view text = as_text(data);
  return text.substr(0, 4) == kSignature && text.substr(30, 8) == "mimetype" &&
         text.substr(38, 18) == "application/x-zorb";
}

Result<std::vector<ContainerMember>> read_container_members(ContainerSource& source) {
  Reader reader(source);
  const auto unreadable = [&reader](const char* message) {
    return reader.unreadable() ? fail("zorb: the container could not be read") : fail(message);
  };
  auto found = directory_place(reader);
  if (!found) return std::move(found).error();
  const DirectoryPlace& place = *found;
  // An empty directory lists nothing, whatever its offset: every reader sees no entries.
  if (place.count == 0 && place.size == 0) return std::vector<ContainerMember>{};

  // The directory lies inside the data and ends where the end records begin
  // (Python shifts every offset by any difference); every record takes at
  // least a header's worth of it, so a count beyond that is refused before
  // anything is reserved for it.
  if (place.offset > place.end || place.size > place.end - place.offset ||
      place.count > place.size / kCentralHeaderSize) {
    return fail("zorb: bad central directory header");
  }
  if (place.size != place.end - place.offset) {
    return fail("zorb: the central directory does not end where its end record begins");
  }
  if (place.size > kDirectoryLimit) {
    return fail("zorb: the central directory is larger than " + size_text(kDirectoryLimit));
  }

  // Walk the whole directory before trusting any of it: a bad record anywhere
  // refuses the archive, even after capsule.json has been seen.
  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(place.count, 4096)));
  const std::uint64_t directory_end = place.offset + place.size;
  std::uint64_t at = place.offset;
  for (std::uint64_t i = 0; i < place.count; ++i) {
    auto header = directory_end - at >= kCentralHeaderSize ? reader.bytes(at, kCentralHeaderSize) : std::nullopt;
    if (!header || u32_of(header->data()) != kCentralHeaderSignature) {
      return unreadable("zorb: bad central directory header");
    }
    const std::uint8_t* h = header->data();
    const std::uint64_t name_length = u16_of(h + 28);
    const std::uint64_t extra_length = u16_of(h + 30);
    const std::uint64_t comment_length = u16_of(h + 32);
    // A name, extra field or comment that runs past the directory is as broken as a short header.
    const std::uint64_t name_at = at + kCentralHeaderSize;
    if (directory_end - name_at < name_length + extra_length + comment_length) {
      return fail("zorb: bad central directory header");
    }
    auto name_and_extra = reader.bytes(name_at, name_length + extra_length);
    if (!name_and_extra) return unreadable("zorb: bad central directory header");
    auto record = directory_record(h, *name_and_extra, static_cast<std::size_t>(name_length));
    if (!record) return std::move(record).error();
    records.push_back(std::move(record).value());
    at = name_at + name_length + extra_length + comment_length;
  }
  // Python's zipfile reads records for as long as the directory's size
  // lasts, unzip as many as the count says: both must be the same records.
  if (at != directory_end) return fail("zorb: the central directory holds more records than its end record counts");
  if (place.split) return fail("zorb: the archive is split over several disks");
  if (place.disk_count != place.count) return fail("zorb: the end record's two entry counts differ");

  std::vector<ContainerMember> members;
  members.reserve(records.size());
  for (const Record& record : records) members.push_back(record.member);
  if (Status unique = names_unique(members); !unique) return std::move(unique).error();

  // Where each entry's data lies, from the fixed part of its local header.
  for (Record& record : records) {
    ContainerMember& member = record.member;
    auto local = record.local <= place.offset && place.offset - record.local >= kLocalHeaderSize
                     ? reader.bytes(record.local, kLocalHeaderSize)
                     : std::nullopt;
    if (!local) return unreadable("zorb: bad local header offset");
    if (u32_of(local->data()) != kLocalHeaderSignature) {
      return fail("zorb: the local header of entry " + quoted_name(member.name) + " lacks its signature");
    }
    record.local_end = record.local + kLocalHeaderSize + u16_of(local->data() + 26) + u16_of(local->data() + 28);
    member.offset = record.local_end;
    if (member.offset > place.offset || member.size > place.offset - member.offset) {
      return fail("zorb: entry data out of bounds");
    }
  }
  if (Status tiled = entries_tile(records, place.offset); !tiled) return std::move(tiled).error();

  // What each entry holds, by its local header too.
  for (const Record& record : records) {
    const ContainerMember& member = record.member;
    if (member.size != record.uncompressed) {
      return entry_fail(member.name, "is stored, yet its compressed and uncompressed sizes differ");
    }
    if (const auto limit = member_size_limit(member.name); limit && member.size > *limit) {
      return entry_fail(member.name, "is larger than its limit of " + size_text(*limit));
    }
    auto local = reader.bytes(record.local, record.local_end - record.local);
    if (!local) return unreadable("zorb: bad local header offset");
    if (Status agrees = local_header_agrees(record, local->data(), std::span(*local).subspan(kLocalHeaderSize));
        !agrees) {
      return std::move(agrees).error();
    }
  }
  for (std::size_t i = 0; i < records.size(); ++i) members[i].offset = records[i].member.offset;
  return members;
}

namespace zorb_parts {

Result<std::vector<ArchiveEntry>> read_directory(std::span<const std::uint8_t> data) {
  zorb_parts::SpanSource source(data);
  auto members = read_container_members(source);
  if (!members) return std::move(members).error();
  std::vector<ArchiveEntry> entries;
  entries.reserve(members->size());
  for (ContainerMember& member : *members) {
    entries.push_back({std::move(member.name), member.method,
                       data.subspan(static_cast<std::size_t>(member.offset), static_cast<std::size_t>(member.size))});
  }
  return entries;
}

}  // namespace zorb_parts

Result<std::string> extract_capsule_json(std::span<const std::uint8_t> data) {
  zorb_parts::SpanSource source(data);
  return extract_capsule_json(source);
}

Result<std::string> extract_capsule_json(ContainerSource& source) {
  auto members = read_container_members(source);
  if (!members) return std::move(members).error();
  return extract_capsule_json(source, *members);
}

const ContainerMember* find_member(std::span<const ContainerMember> members, std::string_view name) {
  const auto it = std::find_if(members.begin(), members.end(), [&](const ContainerMember& m) { return m.name == name; });
  return it == members.end() ? nullptr : &*it;
}

Result<std::string> extract_capsule_json(ContainerSource& source, std::span<const ContainerMember> members) {
  const ContainerMember* capsule = find_member(members, kCapsuleName);
  if (!capsule) return fail("zorb: no capsule.json entry in container");
  // The reader has held the size to kCapsuleJsonLimit.
  std::string text(static_cast<std::size_t>(capsule->size), '\0');
  if (!source.read(capsule->offset, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
    return fail("zorb: the container could not be read");
  }
  if (!is_valid_utf8(text)) return fail("zorb: capsule.json is not valid UTF-8");
  if (crc32_update(0, as_bytes(text)) != capsule->crc32) return entry_fail(kCapsuleName, "does not match its CRC-32");
  return text;
}

std::optional<std::string> payload_form_problem(const JsonValue& capsule, std::span<const ContainerMember> members) {
  const JsonValue* ciphertext = capsule.at_pointer("/payload/ciphertext");
  const std::string* text = ciphertext ? ciphertext->as_string() : nullptr;
  const ContainerMember* member = find_member(members, kPayloadMember);
  if (!member) {
    if (text && *text == kPayloadReference) return "the capsule's ciphertext is payload.bin, which the container lacks";
    return std::nullopt;
  }
  if (text && !text->empty() && is_hex(*text)) {
    return "the capsule's ciphertext is inline, yet the container holds payload.bin";
  }
  if (!text || *text != kPayloadReference) {
    return "payload.ciphertext must be \"" + std::string(kPayloadReference) + "\" for the container's payload.bin";
  }
  if (member->size < 16) {
    return "payload.bin holds " + std::to_string(member->size) + " bytes, fewer than an AES-GCM tag's 16";
  }
  return std::nullopt;
}

}  // namespace lateryn
