// Reading a .zorb container: recognising one and taking its capsule.json out.
//
// The directory is read from the end, a record at a time, through a source
// that may be a file many gigabytes long: only the records, the local
// headers and what the caller asks for are read. Every offset is checked
// against the source's size in 64 bits, so no value in a hostile archive can
// make the reader look outside it.
#include <algorithm>
#include <optional>

#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"
#include "zorb/parts.hpp"

namespace lateryn {
namespace {

using namespace zorb_parts;

constexpr std::uint64_t kMaxCommentSize = 0xFFFF;

constexpr std::string_view kCapsuleName = "capsule.json";

std::uint16_t u16_of(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32_of(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64_of(const std::uint8_t* p) { return u32_of(p) | (std::uint64_t{u32_of(p + 4)} << 32); }

CoreError fail(const char* message) { return CoreError{ErrorKind::Capsule, message}; }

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

// Where the directory lies and how many records it holds: from the classic end
// record, or from the ZIP64 end record for every field that says 0xFFFF or
// 0xFFFFFFFF there.
struct DirectoryPlace {
  std::uint64_t count;
  std::uint64_t offset;
};

Result<DirectoryPlace> directory_place(Reader& reader, std::uint64_t end_record, const std::uint8_t* end) {
  DirectoryPlace place{u16_of(end + 10), u32_of(end + 16)};
  const bool count_marked = place.count == kMarker16;
  const bool offset_marked = place.offset == kMarker32;
  if (!count_marked && !offset_marked) return place;
  if (end_record < kZip64LocatorSize) return fail("zorb: ZIP64 end-of-central-directory locator not found");
  const std::uint64_t locator_at = end_record - kZip64LocatorSize;
  auto locator = reader.bytes(locator_at, kZip64LocatorSize);
  if (!locator || u32_of(locator->data()) != kZip64LocatorSignature) {
    return fail("zorb: ZIP64 end-of-central-directory locator not found");
  }
  const std::uint64_t record_at = u64_of(locator->data() + 8);
  auto record = record_at <= locator_at && locator_at - record_at >= kZip64EndRecordSize
                    ? reader.bytes(record_at, kZip64EndRecordSize)
                    : std::nullopt;
  if (!record || u32_of(record->data()) != kZip64EndRecordSignature) {
    return fail("zorb: bad ZIP64 end-of-central-directory record");
  }
  if (count_marked) place.count = u64_of(record->data() + 32);
  if (offset_marked) place.offset = u64_of(record->data() + 48);
  return place;
}

// The values that a central header marks with 0xFFFFFFFF, taken from its ZIP64
// field in the header's order: size, compressed size, local header offset.
// Without such a field a marked value stands as it is, as in other readers.
Status read_zip64_field(std::span<const std::uint8_t> extra, std::uint64_t& size, std::uint64_t& compressed,
                        std::uint64_t& local) {
  std::uint64_t* marked[3];
  std::size_t wanted = 0;
  if (size == kMarker32) marked[wanted++] = &size;
  if (compressed == kMarker32) marked[wanted++] = &compressed;
  if (local == kMarker32) marked[wanted++] = &local;
  if (wanted == 0) return {};
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = u16_of(extra.data() + at);
    const std::size_t length = u16_of(extra.data() + at + 2);
    if (length > extra.size() - at - 4) break;
    if (id == kZip64ExtraId) {
      if (length < 8 * wanted) return fail("zorb: bad central directory header");
      for (std::size_t i = 0; i < wanted; ++i) *marked[i] = u64_of(extra.data() + at + 4 + 8 * i);
      return {};
    }
    at += 4 + length;
  }
  return {};
}

}  // namespace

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
  const std::uint64_t length = reader.size();
  const auto unreadable = [&reader](const char* message) {
    return reader.unreadable() ? fail("zorb: the container could not be read") : fail(message);
  };

  // The end record sits in the last 22 bytes unless a comment (at most 65535
  // bytes) follows it; the occurrence nearest the end wins, as ZIP readers do.
  if (length < kEndRecordSize) return fail("zorb: ZIP end-of-central-directory not found");
  const std::uint64_t tail_at = length - std::min<std::uint64_t>(length, kEndRecordSize + kMaxCommentSize);
  auto tail = reader.bytes(tail_at, length - tail_at);
  if (!tail) return unreadable("zorb: ZIP end-of-central-directory not found");
  std::uint64_t in_tail = tail->size() - kEndRecordSize;
  while (u32_of(tail->data() + in_tail) != kEndRecordSignature) {
    if (in_tail == 0) return fail("zorb: ZIP end-of-central-directory not found");
    --in_tail;
  }
  const std::uint64_t end_record = tail_at + in_tail;
  auto place = directory_place(reader, end_record, tail->data() + in_tail);
  if (!place) return reader.unreadable() ? fail("zorb: the container could not be read") : std::move(place).error();
  // Every record takes at least a header's worth of the data: a count beyond
  // that cannot be kept, whatever memory it would reserve.
  if (place->count > length / kCentralHeaderSize) return fail("zorb: bad central directory header");

  // Walk the whole directory before trusting any of it: a bad record anywhere
  // refuses the archive, even after capsule.json has been seen.
  std::vector<ContainerMember> members;
  members.reserve(static_cast<std::size_t>(place->count));
  std::uint64_t record = place->offset;
  for (std::uint64_t i = 0; i < place->count; ++i) {
    auto header = reader.bytes(record, kCentralHeaderSize);
    if (!header || u32_of(header->data()) != kCentralHeaderSignature) {
      return unreadable("zorb: bad central directory header");
    }
    const std::uint8_t* h = header->data();
    const std::uint16_t method = u16_of(h + 10);
    std::uint64_t compressed = u32_of(h + 20);
    std::uint64_t size = u32_of(h + 24);
    const std::uint64_t name_length = u16_of(h + 28);
    const std::uint64_t extra_length = u16_of(h + 30);
    const std::uint64_t comment_length = u16_of(h + 32);
    std::uint64_t local = u32_of(h + 42);
    // A name or extra field that runs past the end of the data is as broken as a short header.
    const std::uint64_t name_at = record + kCentralHeaderSize;
    auto name_and_extra = reader.bytes(name_at, name_length + extra_length);
    if (!name_and_extra) return unreadable("zorb: bad central directory header");
    const std::span<const std::uint8_t> extra = std::span<const std::uint8_t>(*name_and_extra).subspan(name_length);
    if (Status read = read_zip64_field(extra, size, compressed, local); !read) return std::move(read).error();
    auto local_header = reader.bytes(local, kLocalHeaderSize);
    if (!local_header) return unreadable("zorb: bad local header offset");
    const std::uint64_t content =
        local + kLocalHeaderSize + u16_of(local_header->data() + 26) + std::uint64_t{u16_of(local_header->data() + 28)};
    if (!reader.holds(content, compressed)) return fail("zorb: entry data out of bounds");
    members.push_back({std::string(as_text(std::span<const std::uint8_t>(*name_and_extra).first(name_length))), method,
                       content, compressed});
    record = name_at + name_length + extra_length + comment_length;
  }

  // Two entries of one name would let two readers see two different files:
  // this one the first, an unzip tool the last.
  std::vector<std::string_view> names;
  names.reserve(members.size());
  for (const ContainerMember& member : members) names.push_back(member.name);
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    return fail("zorb: two entries of the container have the same name — refusing");
  }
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
  const auto capsule = std::find_if(members->begin(), members->end(),
                                    [](const ContainerMember& m) { return m.name == kCapsuleName; });
  if (capsule == members->end()) return fail("zorb: no capsule.json entry in container");
  if (capsule->method != 0) {
    return fail("zorb: capsule.json is compressed — extract the archive with a ZIP tool and read capsule.json");
  }
  // The document of a capsule at the inline ceiling is about 50 MB; no
  // capsule.json can be larger than the container that holds it.
  std::string text(static_cast<std::size_t>(capsule->size), '\0');
  if (!source.read(capsule->offset, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
    return fail("zorb: the container could not be read");
  }
  if (!is_valid_utf8(text)) return fail("zorb: capsule.json is not valid UTF-8");
  return text;
}

}  // namespace lateryn
