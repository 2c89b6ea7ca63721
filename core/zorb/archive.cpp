// write_stored_zip and the archive writer under it: the archive layer of the
// .zorb container.
#include <algorithm>
#include <limits>

#include "zorb/crc32.hpp"
#include "lateryn/zorb/container.hpp"
#include "zorb/parts.hpp"

namespace lateryn {
namespace zorb_parts {
namespace {

constexpr std::uint16_t kVersionNeeded = 10;       // 1.0: stored entries only
constexpr std::uint16_t kVersionNeededZip64 = 45;  // 4.5: ZIP64 records
constexpr std::uint16_t kVersionMadeBy = 20;
constexpr std::uint16_t kDosDate1980 = 0x0021;  // 1980-01-01, the earliest DOS date
// The ZIP64 field of a local header: id, length, then both sizes.
constexpr std::size_t kLocalZip64ExtraSize = 20;
// Offset of the CRC-32 in a local header; the two sizes follow it.
constexpr std::size_t kLocalCrcOffset = 14;
// Contents are summed in pieces of this size, each right after it is written,
// and handed to the sink in runs of kBuffer bytes, small enough to stay in cache.
constexpr std::size_t kPiece = std::size_t{64} << 10;
constexpr std::size_t kBuffer = 4 * kPiece;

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
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void text(std::string_view data) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    out_.insert(out_.end(), p, p + data.size());
  }

 private:
  std::vector<std::uint8_t>& out_;
};

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(std::uint8_t* at, std::uint64_t v) {
  put_u32(at, static_cast<std::uint32_t>(v));
  put_u32(at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Which fields of one entry need ZIP64 records, and the sizes of its headers.
struct EntryLayout {
  bool zip64_sizes = false;
  bool zip64_offset = false;

  EntryLayout(std::uint64_t content, std::uint64_t local_offset, std::uint64_t zip64_from)
      : zip64_sizes(content >= zip64_from), zip64_offset(local_offset >= zip64_from) {}

  bool any() const { return zip64_sizes || zip64_offset; }
  std::size_t local_extra() const { return zip64_sizes ? kLocalZip64ExtraSize : 0; }
  // In the directory the field holds only the values whose headers say 0xFFFFFFFF.
  std::size_t central_extra() const {
    if (!any()) return 0;
    return 4 + (zip64_sizes ? 16 : 0) + (zip64_offset ? 8 : 0);
  }
};

// The end of the archive: with ZIP64 records when the directory's count,
// size or offset cannot stand in the classic end record.
bool needs_zip64_end(std::uint64_t count, std::uint64_t directory_size, std::uint64_t directory_offset,
                     std::uint64_t zip64_from) {
  return count >= kMarker16 || directory_size >= zip64_from || directory_offset >= zip64_from;
}

std::uint32_t field32(std::uint64_t value, bool in_zip64) {
  return in_zip64 ? kMarker32 : static_cast<std::uint32_t>(value);
}

// Entry fields shared by the local and the central header.
void write_common_tail(ByteWriter& w, std::uint16_t version_needed, std::uint32_t crc, std::uint32_t size,
                       std::size_t name_length, std::size_t extra_length) {
  w.u16(version_needed);
  w.u16(0);  // flags
  w.u16(0);  // method: stored
  w.u16(0);  // time
  w.u16(kDosDate1980);
  w.u32(crc);
  w.u32(size);  // compressed
  w.u32(size);  // uncompressed
  w.u16(static_cast<std::uint16_t>(name_length));
  w.u16(static_cast<std::uint16_t>(extra_length));
}

}  // namespace

Result<std::uint64_t> archive_size(std::span<const EntrySize> entries, std::uint64_t zip64_from) {
  if (entries.size() > std::numeric_limits<std::uint16_t>::max()) {
    return CoreError{ErrorKind::Capsule, "zorb: a container holds at most 65535 entries"};
  }
  std::uint64_t position = 0;
  std::uint64_t directory = 0;
  for (const EntrySize& entry : entries) {
    if (entry.name > std::numeric_limits<std::uint16_t>::max()) {
      return CoreError{ErrorKind::Capsule, "zorb: an entry name is longer than 65535 bytes"};
    }
    const EntryLayout layout(entry.content, position, zip64_from);
    position += kLocalHeaderSize + entry.name + layout.local_extra() + entry.content;
    directory += kCentralHeaderSize + entry.name + layout.central_extra();
  }
  std::uint64_t size = position + directory + kEndRecordSize;
  if (needs_zip64_end(entries.size(), directory, position, zip64_from)) size += kZip64EndRecordSize + kZip64LocatorSize;
  return size;
}

ArchiveWriter::ArchiveWriter(ContainerSink& sink, std::uint64_t zip64_from) : zip64_from_(zip64_from), sink_(sink) {
  buffer_.reserve(kBuffer + kPiece);
}

void ArchiveWriter::begin_entry(std::string_view name, std::uint64_t size, bool digest) {
  if (entries_.size() >= std::numeric_limits<std::uint16_t>::max() ||
      name.size() > std::numeric_limits<std::uint16_t>::max()) {
    plan_broken_ = true;
  }
  const EntryLayout layout(size, position(), zip64_from_);
  entries_.push_back(Entry{std::string(name), 0, 0, size, position(), layout.zip64_sizes});
  ByteWriter w(buffer_);
  w.u32(kLocalHeaderSignature);
  // CRC and sizes are filled in by end_entry.
  write_common_tail(w, layout.zip64_sizes ? kVersionNeededZip64 : kVersionNeeded, 0,
                    layout.zip64_sizes ? kMarker32 : 0, name.size(), layout.local_extra());
  w.text(name);
  if (layout.zip64_sizes) {
    w.u16(kZip64ExtraId);
    w.u16(16);
    w.u64(0);
    w.u64(0);
  }
  in_entry_ = true;
  content_start_ = checked_ = position();
  crc_ = 0;
  if (digest) hasher_.emplace();
}

void ArchiveWriter::sum(std::span<const std::uint8_t> piece) {
  crc_ = crc32_update(crc_, piece);
  if (hasher_) hasher_->update(piece);
}

void ArchiveWriter::sum_pending(bool all) {
  if (!in_entry_) return;
  while (position() - checked_ >= kPiece || (all && position() > checked_)) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, position() - checked_));
    sum({buffer_.data() + (checked_ - flushed_), take});
    checked_ += take;
  }
}

void ArchiveWriter::flush() {
  sum_pending(true);
  if (!sink_failed_ && !buffer_.empty()) sink_failed_ = !sink_.write(buffer_);
  flushed_ += buffer_.size();
  buffer_.clear();
}

void ArchiveWriter::append(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kBuffer) {
    // Long runs (the capsule text) skip the buffer: each run is summed where
    // it lies, a piece at a time, and handed over from there.
    flush();
    for (std::size_t done = 0; done < bytes.size();) {
      const auto run = bytes.subspan(done, std::min(kBuffer, bytes.size() - done));
      for (std::size_t at = 0; at < run.size(); at += kPiece) sum(run.subspan(at, std::min(kPiece, run.size() - at)));
      if (!sink_failed_) sink_failed_ = !sink_.write(run);
      flushed_ += run.size();
      done += run.size();
    }
    checked_ = position();
    return;
  }
  // Shorter ones gather in the buffer, each piece summed while in cache.
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  if (buffer_.size() >= kBuffer) {
    flush();
  } else {
    sum_pending(false);
  }
}

// Bytes at an earlier offset: those still in the buffer are changed there,
// those already handed over are rewritten through the sink.
void ArchiveWriter::put_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::size_t handed = static_cast<std::size_t>(std::min<std::uint64_t>(
      bytes.size(), flushed_ > offset ? flushed_ - offset : 0));
  if (handed > 0 && !sink_failed_) sink_failed_ = !sink_.rewrite(offset, bytes.first(handed));
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(handed), bytes.end(),
            buffer_.begin() + static_cast<std::ptrdiff_t>(offset + handed - flushed_));
}

Sha256Digest ArchiveWriter::end_entry() {
  sum_pending(true);
  in_entry_ = false;
  Entry& entry = entries_.back();
  entry.crc = crc_;
  entry.size = position() - content_start_;
  if (entry.size != entry.planned_size) plan_broken_ = true;
  std::uint8_t fields[12];
  put_u32(fields, entry.crc);
  put_u32(fields + 4, field32(entry.size, entry.zip64_sizes));
  put_u32(fields + 8, field32(entry.size, entry.zip64_sizes));
  put_at(entry.local_offset + kLocalCrcOffset, fields);
  if (entry.zip64_sizes) {
    std::uint8_t sizes[16];
    put_u64(sizes, entry.size);
    put_u64(sizes + 8, entry.size);
    put_at(entry.local_offset + kLocalHeaderSize + entry.name.size() + 4, sizes);
  }
  Sha256Digest digest{};
  if (hasher_) digest = hasher_->finish();
  hasher_.reset();
  return digest;
}

Status ArchiveWriter::finish() {
  ByteWriter w(buffer_);
  const std::uint64_t directory_offset = position();
  for (const Entry& entry : entries_) {
    const EntryLayout layout(entry.size, entry.local_offset, zip64_from_);
    w.u32(kCentralHeaderSignature);
    w.u16(kVersionMadeBy);
    write_common_tail(w, layout.any() ? kVersionNeededZip64 : kVersionNeeded, entry.crc,
                      field32(entry.size, layout.zip64_sizes), entry.name.size(), layout.central_extra());
    w.u16(0);  // comment length
    w.u16(0);  // disk number start
    w.u16(0);  // internal attributes
    w.u32(0);  // external attributes
    w.u32(field32(entry.local_offset, layout.zip64_offset));
    w.text(entry.name);
    if (layout.any()) {
      w.u16(kZip64ExtraId);
      w.u16(static_cast<std::uint16_t>(layout.central_extra() - 4));
      if (layout.zip64_sizes) {
        w.u64(entry.size);  // uncompressed
        w.u64(entry.size);  // compressed
      }
      if (layout.zip64_offset) w.u64(entry.local_offset);
    }
  }
  const std::uint64_t directory_size = position() - directory_offset;
  const std::uint64_t count = entries_.size();
  const bool zip64_end = needs_zip64_end(count, directory_size, directory_offset, zip64_from_);
  if (zip64_end) {
    const std::uint64_t record_offset = position();
    w.u32(kZip64EndRecordSignature);
    w.u64(kZip64EndRecordSize - 12);  // the record's size after this field
    w.u16(kVersionNeededZip64);       // made by
    w.u16(kVersionNeededZip64);       // needed
    w.u32(0);  // this disk
    w.u32(0);  // disk holding the directory
    w.u64(count);
    w.u64(count);
    w.u64(directory_size);
    w.u64(directory_offset);
    w.u32(kZip64LocatorSignature);
    w.u32(0);  // disk holding the ZIP64 end record
    w.u64(record_offset);
    w.u32(1);  // disks in all
  }
  const auto count16 = static_cast<std::uint16_t>(zip64_end && count >= kMarker16 ? kMarker16 : count);
  w.u32(kEndRecordSignature);
  w.u16(0);  // this disk
  w.u16(0);  // disk holding the directory
  w.u16(count16);
  w.u16(count16);
  w.u32(field32(directory_size, directory_size >= zip64_from_));
  w.u32(field32(directory_offset, directory_offset >= zip64_from_));
  w.u16(0);  // comment length
  flush();
  if (sink_failed_) return CoreError{ErrorKind::Capsule, "zorb: the archive could not be written out"};
  // A mismatch would be a fault of the caller's plan, never of the input.
  if (plan_broken_ || in_entry_) return CoreError{ErrorKind::Capsule, "zorb: archive size was planned wrongly"};
  return {};
}

}  // namespace zorb_parts

Result<std::vector<std::uint8_t>> write_stored_zip(std::span<const ZipEntry> entries) {
  std::vector<zorb_parts::EntrySize> sizes;
  sizes.reserve(entries.size());
  for (const ZipEntry& entry : entries) sizes.push_back({entry.name.size(), entry.content.size()});
  auto size = zorb_parts::archive_size(sizes);
  if (!size) return std::move(size).error();

  zorb_parts::VectorSink sink;
  sink.expect(*size);
  zorb_parts::ArchiveWriter archive(sink);
  for (const ZipEntry& entry : entries) {
    archive.begin_entry(entry.name, entry.content.size(), false);
    archive.append(entry.content);
    archive.end_entry();
  }
  if (Status done = archive.finish(); !done) return std::move(done).error();
  return std::move(sink.bytes);
}

}  // namespace lateryn
