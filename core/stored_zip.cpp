// write_stored_zip: the archive layer of the .zorb container.
#include <zlib.h>

#include <limits>

#include "core/zorb.hpp"

namespace lateryn {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 10;  // 1.0: stored entries only
constexpr std::uint16_t kVersionMadeBy = 20;
constexpr std::uint16_t kDosDate1980 = 0x0021;  // 1980-01-01, the earliest DOS date
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void u16(std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    out_.insert(out_.end(), b, b + 2);
  }
  void u32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    out_.insert(out_.end(), b, b + 4);
  }
  void bytes(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
  void text(std::string_view data) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    out_.insert(out_.end(), p, p + data.size());
  }

 private:
  std::vector<std::uint8_t>& out_;
};

std::uint32_t crc32_of(std::span<const std::uint8_t> data) {
  // crc32_z takes a size_t length, so contents past 4 GiB would still be summed whole.
  return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data.data(), data.size()));
}

// Entry fields shared by the local and the central header.
struct EntryFacts {
  std::uint32_t crc;
  std::uint32_t size;
  std::uint16_t name_length;
  std::uint32_t local_offset;
};

void write_common_tail(ByteWriter& w, const EntryFacts& facts) {
  w.u16(0);  // flags
  w.u16(0);  // method: stored
  w.u16(0);  // time
  w.u16(kDosDate1980);
  w.u32(facts.crc);
  w.u32(facts.size);  // compressed
  w.u32(facts.size);  // uncompressed
  w.u16(facts.name_length);
  w.u16(0);  // extra field length
}

}  // namespace

Result<std::vector<std::uint8_t>> write_stored_zip(std::span<const ZipEntry> entries) {
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  const CoreError too_large{ErrorKind::Capsule,
                            "zorb: container exceeds the ZIP format's limits (4 GiB, 65535 entries)"};
  if (entries.size() > std::numeric_limits<std::uint16_t>::max()) return too_large;

  // Size everything first: the archive is allocated once, exactly.
  std::uint64_t locals = 0;
  std::uint64_t directory = 0;
  for (const ZipEntry& entry : entries) {
    if (entry.name.size() > std::numeric_limits<std::uint16_t>::max() || entry.content.size() > kMax32) {
      return too_large;
    }
    locals += kLocalHeaderSize + entry.name.size() + entry.content.size();
    directory += kCentralHeaderSize + entry.name.size();
  }
  // Every local header must start below 4 GiB, and so must the directory.
  if (locals > kMax32 || directory > kMax32) return too_large;

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(locals + directory + kEndRecordSize));
  ByteWriter w(out);

  std::vector<EntryFacts> facts;
  facts.reserve(entries.size());
  for (const ZipEntry& entry : entries) {
    const EntryFacts f{crc32_of(entry.content), static_cast<std::uint32_t>(entry.content.size()),
                       static_cast<std::uint16_t>(entry.name.size()), static_cast<std::uint32_t>(out.size())};
    facts.push_back(f);
    w.u32(kLocalHeaderSignature);
    w.u16(kVersionNeeded);
    write_common_tail(w, f);
    w.text(entry.name);
    w.bytes(entry.content);
  }

  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    w.u32(kCentralHeaderSignature);
    w.u16(kVersionMadeBy);
    w.u16(kVersionNeeded);
    write_common_tail(w, facts[i]);
    w.u16(0);  // comment length
    w.u16(0);  // disk number start
    w.u16(0);  // internal attributes
    w.u32(0);  // external attributes
    w.u32(facts[i].local_offset);
    w.text(entries[i].name);
  }

  const auto count = static_cast<std::uint16_t>(entries.size());
  w.u32(kEndRecordSignature);
  w.u16(0);  // this disk
  w.u16(0);  // disk holding the directory
  w.u16(count);
  w.u16(count);
  w.u32(static_cast<std::uint32_t>(directory));
  w.u32(directory_offset);
  w.u16(0);  // comment length
  return out;
}

}  // namespace lateryn
