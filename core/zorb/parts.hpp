#pragma once
// Pieces of the container writer shared between its files: the archive
// writer that takes entry contents as a stream, the template split at its
// placeholders, and the escape of "<" written piece by piece. With
// them, a container of 150 MB is written straight into its one buffer.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn::zorb_parts {

// ---------------------------------------------------------------- ZIP records

// Signatures, sizes and markers of the records both the writer and the
// reader handle; multi-byte values are little-endian in the archive.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
// A field holding this says that its value stands in a ZIP64 record.
inline constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kMarker16 = 0xFFFF;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;

// ---------------------------------------------------------------- archive

struct EntrySize {
  std::size_t name = 0;
  std::uint64_t content = 0;
};

// Sizes and offsets at or above this are written in ZIP64 records: 0xFFFFFFFF
// itself marks a field whose value stands in such a record. Tests lower it to
// give small archives the records that otherwise only containers past 4 GiB
// carry; below it an archive has no ZIP64 record at all.
inline constexpr std::uint64_t kZip64From = 0xFFFFFFFF;

// The archive's exact size, or the refusal of entries that the ZIP format
// cannot describe (more than 65535 entries, a name longer than 65535 bytes).
Result<std::uint64_t> archive_size(std::span<const EntrySize> entries, std::uint64_t zip64_from = kZip64From);

// Writes a stored archive to a sink through a small buffer that is reused,
// so that even a container of 150 MB never needs a buffer of its size. Each
// entry's CRC-32 (and, when asked, SHA-256) is taken a piece at a time right
// after the piece is written, while it is in cache. Entries are planned one
// at a time: each begins with the size its content will have, which decides
// its headers, and the archive refuses to finish when a content differs.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(ContainerSink& sink, std::uint64_t zip64_from = kZip64From);

  void begin_entry(std::string_view name, std::uint64_t size, bool digest);
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view text) {
    append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // The content's SHA-256 when the entry asked for it.
  Sha256Digest end_entry();

  // Adds the central directory and hands over the rest; refuses when an
  // entry did not have its planned size or the sink failed.
  Status finish();

  // Bytes written so far, buffered ones included.
  std::uint64_t position() const { return flushed_ + buffer_.size(); }

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc;
    std::uint64_t size;
    std::uint64_t planned_size;
    std::uint64_t local_offset;
    bool zip64_sizes;  // the local header carries the sizes in a ZIP64 field
  };
  void sum(std::span<const std::uint8_t> piece);
  void sum_pending(bool all);
  void flush();
  void put_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);

  std::uint64_t zip64_from_;
  ContainerSink& sink_;
  bool sink_failed_ = false;
  bool plan_broken_ = false;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t flushed_ = 0;  // bytes already handed to the sink
  std::vector<Entry> entries_;
  bool in_entry_ = false;
  std::uint64_t content_start_ = 0;
  std::uint64_t checked_ = 0;  // offset up to which the current entry is summed
  std::uint32_t crc_ = 0;
  std::optional<Sha256Hasher> hasher_;
};

// Collects an archive in memory, reserved once at its planned size.
class VectorSink final : public ContainerSink {
 public:
  void expect(std::uint64_t size) override { bytes.reserve(static_cast<std::size_t>(size)); }
  bool write(std::span<const std::uint8_t> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
  }
  bool rewrite(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

// ---------------------------------------------------------------- reading

// One record of an archive's central directory.
struct ArchiveEntry {
  std::string name;
  std::uint16_t method = 0;  // 0: stored
  std::span<const std::uint8_t> content;  // as stored, compressed or not
};

// A span as a source, for containers already in memory.
class SpanSource final : public ContainerSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
};

// The directory of an archive, in its order, as read_container_members
// accepts it; else the reader's refusal.
Result<std::vector<ArchiveEntry>> read_directory(std::span<const std::uint8_t> data);

// An entry name as the reader's and the check's messages quote it: a JSON
// string, so that control characters show as escapes.
std::string quoted_name(std::string_view name);

// A member limit as messages give it: "64 MiB", "64 KiB", or a count of bytes.
std::string size_text(std::uint64_t bytes);

// ---------------------------------------------------------------- template

struct TemplatePiece {
  std::string_view literal;       // copied through when placeholder is kNoPlaceholder
  std::size_t placeholder = 0;  // index into the table
};
inline constexpr std::size_t kNoPlaceholder = static_cast<std::size_t>(-1);

// The template as literal runs and placeholders, with fill_template's rules
// and refusals.
Result<std::vector<TemplatePiece>> split_template(std::string_view text, std::span<const Placeholder> table);

// Whether `page` is, byte for byte, the OPEN-ME.html that build_container
// writes for these options; the writer's refusal of the options otherwise.
Result<bool> page_matches(const ContainerOptions& options, std::string_view page);

// ---------------------------------------------------------------- script escape

// What every "<" becomes: the JSON escape of the same character. An HTML
// parser ends or re-enters a script block only at a "<" ("</script" followed
// by a space, "/" or ">", and "<!--" followed by "<script" both do), so a
// block with no "<" at all holds whatever JSON it is given; JSON readers give
// back the same value. In valid JSON a "<" can only stand inside a string,
// where the escape is allowed.
inline constexpr std::string_view kEscapedLessThan = "\\u003c";

// script_escape(text), handed to `out` in pieces: the runs between "<"s as
// they are, each "<" as its escape. "<" never sits inside a multi-byte UTF-8
// character, so cutting there cuts no character.
template <class Out>
void script_escape_to(std::string_view text, Out&& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* found = std::memchr(text.data() + pos, '<', text.size() - pos);
    if (!found) {
      out(text.substr(pos));
      return;
    }
    const auto lt = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    if (lt > pos) out(text.substr(pos, lt - pos));
    out(kEscapedLessThan);
    pos = lt + 1;
  }
}

// The number of bytes script_escape adds.
inline std::size_t script_escape_growth(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) * (kEscapedLessThan.size() - 1);
}

}  // namespace lateryn::zorb_parts
