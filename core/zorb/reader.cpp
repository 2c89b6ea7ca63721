// Reading a .zorb container: recognising one and taking its capsule.json out.
//
// Every field is read through checked offsets held in 64 bits, so no value in
// a hostile archive can make the reader look outside the given bytes.
#include <algorithm>

#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"
#include "zorb/parts.hpp"

namespace lateryn {
namespace {

constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
constexpr std::uint16_t kMarker16 = 0xFFFF;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kZip64EndRecordSize = 56;
constexpr std::uint64_t kZip64LocatorSize = 20;

constexpr std::string_view kCapsuleName = "capsule.json";

// Callers check that [at, at + 2) or [at, at + 4) lies inside the data.
std::uint16_t u16_at(std::span<const std::uint8_t> data, std::uint64_t at) {
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}
std::uint32_t u32_at(std::span<const std::uint8_t> data, std::uint64_t at) {
  return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
         (static_cast<std::uint32_t>(data[at + 2]) << 16) | (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

std::uint64_t u64_at(std::span<const std::uint8_t> data, std::uint64_t at) {
  return u32_at(data, at) | (std::uint64_t{u32_at(data, at + 4)} << 32);
}

CoreError fail(const char* message) { return CoreError{ErrorKind::Capsule, message}; }

// Where the directory lies and how many records it holds: from the classic end
// record, or from the ZIP64 end record for every field that says 0xFFFF or
// 0xFFFFFFFF there.
struct DirectoryPlace {
  std::uint64_t count;
  std::uint64_t offset;
};

Result<DirectoryPlace> directory_place(std::span<const std::uint8_t> data, std::uint64_t end_record) {
  DirectoryPlace place{u16_at(data, end_record + 10), u32_at(data, end_record + 16)};
  const bool count_marked = place.count == kMarker16;
  const bool offset_marked = place.offset == kMarker32;
  if (!count_marked && !offset_marked) return place;
  if (end_record < kZip64LocatorSize || u32_at(data, end_record - kZip64LocatorSize) != kZip64LocatorSignature) {
    return fail("zorb: ZIP64 end-of-central-directory locator not found");
  }
  const std::uint64_t record = u64_at(data, end_record - kZip64LocatorSize + 8);
  if (record > end_record - kZip64LocatorSize || end_record - kZip64LocatorSize - record < kZip64EndRecordSize ||
      u32_at(data, record) != kZip64EndRecordSignature) {
    return fail("zorb: bad ZIP64 end-of-central-directory record");
  }
  if (count_marked) place.count = u64_at(data, record + 32);
  if (offset_marked) place.offset = u64_at(data, record + 48);
  return place;
}

// The values that a central header marks with 0xFFFFFFFF, taken from its ZIP64
// field in the header's order: size, compressed size, local header offset.
// Without such a field a marked value stands as it is, as in other readers.
Status read_zip64_field(std::span<const std::uint8_t> data, std::uint64_t extra_at, std::uint64_t extra_length,
                        std::uint64_t& size, std::uint64_t& compressed, std::uint64_t& local) {
  std::uint64_t* marked[3];
  std::size_t wanted = 0;
  if (size == kMarker32) marked[wanted++] = &size;
  if (compressed == kMarker32) marked[wanted++] = &compressed;
  if (local == kMarker32) marked[wanted++] = &local;
  if (wanted == 0) return {};
  for (std::uint64_t at = extra_at; at + 4 <= extra_at + extra_length;) {
    const std::uint16_t id = u16_at(data, at);
    const std::uint64_t length = u16_at(data, at + 2);
    if (at + 4 + length > extra_at + extra_length) break;
    if (id == kZip64ExtraId) {
      if (length < 8 * wanted) return fail("zorb: bad central directory header");
      for (std::size_t i = 0; i < wanted; ++i) *marked[i] = u64_at(data, at + 4 + 8 * i);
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

namespace zorb_parts {

Result<std::vector<ArchiveEntry>> read_directory(std::span<const std::uint8_t> data) {
  const std::uint64_t length = data.size();

  // The end record sits in the last 22 bytes unless a comment follows it; the
  // occurrence nearest the end wins, as ZIP readers do.
  if (length < kEndRecordSize) return fail("zorb: ZIP end-of-central-directory not found");
  std::uint64_t end_record = length - kEndRecordSize;
  while (u32_at(data, end_record) != kEndRecordSignature) {
    if (end_record == 0) return fail("zorb: ZIP end-of-central-directory not found");
    --end_record;
  }
  auto place = directory_place(data, end_record);
  if (!place) return std::move(place).error();
  // Every record takes at least a header's worth of the data: a count beyond
  // that cannot be kept, whatever memory it would reserve.
  if (place->count > length / kCentralHeaderSize) return fail("zorb: bad central directory header");
  const std::uint64_t count = place->count;
  std::uint64_t record = place->offset;

  // Walk the whole directory before trusting any of it: a bad record anywhere
  // refuses the archive, even after capsule.json has been seen.
  std::vector<ArchiveEntry> entries;
  entries.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (record > length || length - record < kCentralHeaderSize || u32_at(data, record) != kCentralHeaderSignature) {
      return fail("zorb: bad central directory header");
    }
    const std::uint16_t method = u16_at(data, record + 10);
    std::uint64_t compressed = u32_at(data, record + 20);
    std::uint64_t size = u32_at(data, record + 24);
    const std::uint64_t name_length = u16_at(data, record + 28);
    const std::uint64_t extra_length = u16_at(data, record + 30);
    const std::uint64_t comment_length = u16_at(data, record + 32);
    std::uint64_t local = u32_at(data, record + 42);
    const std::uint64_t name_at = record + kCentralHeaderSize;
    // A name or extra field that runs past the end of the data is as broken as a short header.
    if (name_at + name_length + extra_length > length) return fail("zorb: bad central directory header");
    if (Status read = read_zip64_field(data, name_at + name_length, extra_length, size, compressed, local); !read) {
      return std::move(read).error();
    }
    if (local > length || length - local < kLocalHeaderSize) return fail("zorb: bad local header offset");
    const std::uint64_t content =
        local + kLocalHeaderSize + u16_at(data, local + 26) + std::uint64_t{u16_at(data, local + 28)};
    if (content > length || length - content < compressed) return fail("zorb: entry data out of bounds");
    entries.push_back({as_text(data.subspan(name_at, name_length)), method, data.subspan(content, compressed)});
    record = name_at + name_length + extra_length + comment_length;
  }

  // Two entries of one name would let two readers see two different files:
  // this one the first, an unzip tool the last.
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const ArchiveEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    return fail("zorb: two entries of the container have the same name — refusing");
  }
  return entries;
}

}  // namespace zorb_parts

Result<std::string> extract_capsule_json(std::span<const std::uint8_t> data) {
  auto entries = zorb_parts::read_directory(data);
  if (!entries) return std::move(entries).error();
  const auto capsule = std::find_if(entries->begin(), entries->end(),
                                    [](const zorb_parts::ArchiveEntry& e) { return e.name == kCapsuleName; });
  if (capsule == entries->end()) return fail("zorb: no capsule.json entry in container");
  if (capsule->method != 0) {
    return fail("zorb: capsule.json is compressed — extract the archive with a ZIP tool and read capsule.json");
  }
  const std::string_view text = as_text(capsule->content);
  if (!is_valid_utf8(text)) return fail("zorb: capsule.json is not valid UTF-8");
  return std::string(text);
}

}  // namespace lateryn
