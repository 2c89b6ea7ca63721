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

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 10;  // 1.0: stored entries only
constexpr std::uint16_t kVersionMadeBy = 20;
constexpr std::uint16_t kDosDate1980 = 0x0021;  // 1980-01-01, the earliest DOS date
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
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

// Entry fields shared by the local and the central header.
void write_common_tail(ByteWriter& w, std::uint32_t crc, std::uint32_t size, std::size_t name_length) {
  w.u16(0);  // flags
  w.u16(0);  // method: stored
  w.u16(0);  // time
  w.u16(kDosDate1980);
  w.u32(crc);
  w.u32(size);  // compressed
  w.u32(size);  // uncompressed
  w.u16(static_cast<std::uint16_t>(name_length));
  w.u16(0);  // extra field length
}

}  // namespace

Result<std::size_t> archive_size(std::span<const EntrySize> entries) {
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  const CoreError too_large{ErrorKind::Capsule,
                            "zorb: container exceeds the ZIP format's limits (4 GiB, 65535 entries)"};
  if (entries.size() > std::numeric_limits<std::uint16_t>::max()) return too_large;
  std::uint64_t locals = 0;
  std::uint64_t directory = 0;
  for (const EntrySize& entry : entries) {
    if (entry.name > std::numeric_limits<std::uint16_t>::max() || entry.content > kMax32) return too_large;
    locals += kLocalHeaderSize + entry.name + entry.content;
    directory += kCentralHeaderSize + entry.name;
  }
  // Every local header must start below 4 GiB, and so must the directory.
  if (locals > kMax32 || directory > kMax32) return too_large;
  return static_cast<std::size_t>(locals + directory + kEndRecordSize);
}

ArchiveWriter::ArchiveWriter(std::size_t size, ContainerSink& sink) : planned_(size), sink_(sink) {
  buffer_.reserve(kBuffer + kPiece);
  sink_.expect(size);
}

void ArchiveWriter::begin_entry(std::string_view name, bool digest) {
  entries_.push_back(Entry{std::string(name), 0, 0, static_cast<std::uint32_t>(position())});
  ByteWriter w(buffer_);
  w.u32(kLocalHeaderSignature);
  w.u16(kVersionNeeded);
  write_common_tail(w, 0, 0, name.size());  // CRC and sizes are filled in by end_entry
  w.text(name);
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
  entry.size = static_cast<std::uint32_t>(position() - content_start_);
  std::uint8_t fields[12];
  put_u32(fields, entry.crc);
  put_u32(fields + 4, entry.size);
  put_u32(fields + 8, entry.size);
  put_at(entry.local_offset + kLocalCrcOffset, fields);
  Sha256Digest digest{};
  if (hasher_) digest = hasher_->finish();
  hasher_.reset();
  return digest;
}

Status ArchiveWriter::finish() {
  ByteWriter w(buffer_);
  const auto directory_offset = static_cast<std::uint32_t>(position());
  for (const Entry& entry : entries_) {
    w.u32(kCentralHeaderSignature);
    w.u16(kVersionMadeBy);
    w.u16(kVersionNeeded);
    write_common_tail(w, entry.crc, entry.size, entry.name.size());
    w.u16(0);  // comment length
    w.u16(0);  // disk number start
    w.u16(0);  // internal attributes
    w.u32(0);  // external attributes
    w.u32(entry.local_offset);
    w.text(entry.name);
  }
  const auto directory_size = static_cast<std::uint32_t>(position() - directory_offset);
  const auto count = static_cast<std::uint16_t>(entries_.size());
  w.u32(kEndRecordSignature);
  w.u16(0);  // this disk
  w.u16(0);  // disk holding the directory
  w.u16(count);
  w.u16(count);
  w.u32(directory_size);
  w.u32(directory_offset);
  w.u16(0);  // comment length
  flush();
  if (sink_failed_) return CoreError{ErrorKind::Capsule, "zorb: the archive could not be written out"};
  // A mismatch would be a fault of the size computation, never of the input.
  if (position() != planned_) return CoreError{ErrorKind::Capsule, "zorb: archive size was planned wrongly"};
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
  zorb_parts::ArchiveWriter archive(*size, sink);
  for (const ZipEntry& entry : entries) {
    archive.begin_entry(entry.name, false);
    archive.append(entry.content);
    archive.end_entry();
  }
  if (Status done = archive.finish(); !done) return std::move(done).error();
  return std::move(sink.bytes);
}

}  // namespace lateryn
