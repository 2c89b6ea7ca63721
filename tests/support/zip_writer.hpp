#pragma once
// A small ZIP writer for the container reader's tests. It lays stored
// entries out the way the container writer does (or with ZIP64 records for
// every size and offset), remembers where each record landed so that a test
// can change any field afterwards, and can leave out what a hostile archive
// leaves out: an entry's own local header (its record shares another's), or
// the bytes of a sparse file's hole. The result is a ContainerSource that
// counts what a reader takes from it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lateryn/zorb/container.hpp"

namespace lateryn::test {

struct TestZipEntry {
  std::string name;
  std::string content;
  // Zero bytes after the content that are not held in memory, like a sparse
  // file's hole: they count in the sizes, not in the CRC-32. One entry at most.
  std::uint64_t hole = 0;
  std::optional<std::uint32_t> crc;  // the CRC-32 both headers give; the content's when unset
  std::string local_extra;           // extra fields, as written after the name
  std::string central_extra;
  std::string before;  // bytes in front of the local header that no record lists
  // The record points at the local header of the entry with this index
  // (which comes earlier) and takes its sizes and CRC; no local header of
  // its own is written.
  std::optional<std::size_t> shares_local_of;
};

// An entry of this name and content, its other fields unset.
inline TestZipEntry zip_entry(std::string name, std::string content = {}) {
  TestZipEntry entry;
  entry.name = std::move(name);
  entry.content = std::move(content);
  return entry;
}
// An entry of this name whose content is a hole of `size` zero bytes.
inline TestZipEntry zip_hole(std::string name, std::uint64_t size) {
  TestZipEntry entry = zip_entry(std::move(name));
  entry.hole = size;
  return entry;
}
// A record of this name for the local header of entry `owner`.
inline TestZipEntry zip_record_of(std::string name, std::size_t owner) {
  TestZipEntry entry = zip_entry(std::move(name));
  entry.shares_local_of = owner;
  return entry;
}

struct TestZipLayout {
  bool zip64 = false;            // every size and offset in ZIP64 fields, and ZIP64 end records
  std::string before_directory;  // bytes between the last entry and the directory
  std::string after_directory;   // bytes between the directory and the end records
};

// Every size and offset in ZIP64 fields, as in a container past 4 GiB.
inline TestZipLayout zip64_layout() {
  TestZipLayout layout;
  layout.zip64 = true;
  return layout;
}

// Offsets of the fields tests change, from the start of each record.
namespace zip_field {
inline constexpr std::size_t kLocalVersion = 4, kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14,
                             kLocalCompressed = 18, kLocalSize = 22, kLocalName = 30;
inline constexpr std::size_t kCentralMadeBy = 4, kCentralVersion = 6, kCentralFlags = 8, kCentralMethod = 10,
                             kCentralCrc = 16, kCentralCompressed = 20, kCentralSize = 24, kCentralDisk = 34,
                             kCentralAttributes = 38, kCentralLocal = 42, kCentralName = 46;
inline constexpr std::size_t kEndDisk = 4, kEndDiskCount = 8, kEndCount = 10, kEndSize = 12, kEndOffset = 16,
                             kEndCommentLength = 20;
inline constexpr std::size_t kZip64DiskCount = 24, kZip64Count = 32, kZip64Size = 40, kZip64Offset = 48;
inline constexpr std::size_t kLocatorRecord = 8;
}  // namespace zip_field

class TestZip final : public ContainerSource {
 public:
  // Where each record begins; entries in the order given (a record without
  // a local header of its own has its owner's offset there).
  std::vector<std::uint64_t> local_headers;
  std::vector<std::uint64_t> central_records;
  std::uint64_t directory = 0;
  std::uint64_t zip64_end_record = 0;  // 0 without ZIP64 records
  std::uint64_t zip64_locator = 0;
  std::uint64_t end_record = 0;

  std::uint64_t size() const override { return data_.size() + hole_size_; }
  // Counts each read; the hole reads as zeros.
  bool read(std::uint64_t offset, std::span<std::uint8_t> into) override;
  std::uint64_t largest_read = 0;
  std::uint64_t bytes_read = 0;
  // The bytes held in memory: the archive but its hole.
  std::uint64_t held() const { return data_.size(); }

  void put16(std::uint64_t at, std::uint16_t value);
  void put32(std::uint64_t at, std::uint32_t value);
  void put64(std::uint64_t at, std::uint64_t value);
  std::uint16_t get16(std::uint64_t at) const;
  std::uint32_t get32(std::uint64_t at) const;
  // Appends bytes after the end record (a comment, or what follows a cut-off one).
  void append(std::string_view bytes) { data_.append(bytes); }

  // The whole archive, for one without a hole.
  std::vector<std::uint8_t> bytes() const;

 private:
  friend TestZip write_test_zip(std::span<const TestZipEntry> entries, const TestZipLayout& layout);
  std::size_t held_at(std::uint64_t at) const;
  std::string data_;
  std::uint64_t hole_at_ = 0;
  std::uint64_t hole_size_ = 0;
};

TestZip write_test_zip(std::span<const TestZipEntry> entries, const TestZipLayout& layout = {});

// The entries of a stored archive without ZIP64 records, read from its local
// headers in order: a container as the writer makes it, ready to be changed
// and written again.
std::vector<TestZipEntry> entries_of(std::span<const std::uint8_t> zip);

}  // namespace lateryn::test
