/*
 * Builds a ZIP archive in memory and serves it back through reads that pretend a long run of zeros
 * is there. write_test_zip goes over the entries twice, first for local headers and content, then
 * for the directory, and closes with the end records; the sizes, CRCs and offsets found in the
 * first pass feed the second. Offsets handed out are those of the full archive with the hole
 * counted in, and held_at turns them into indexes of the bytes really held. The put and get
 * methods use the same mapping, so a test can edit a field by its recorded offset. entries_of goes
 * the other way, from archive bytes to entries that can be written again.
 */
#include "tests/support/zip_writer.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace lateryn::test {
namespace {

constexpr std::uint16_t kVersion = 10;       // stored entries
constexpr std::uint16_t kVersionZip64 = 45;  // with ZIP64 records
constexpr std::uint16_t kMadeBy = 20;
// A DOS date holds the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980 above
// them, so 1 + (1 << 5) = 0x21 is 1 January 1980. Zero would mean month 0 and day 0.
constexpr std::uint16_t kDate1980 = 0x0021;
// All ones in a 32-bit size or offset tells a reader to take the value from the ZIP64 records
// instead.
constexpr std::uint32_t kMarker = 0xFFFFFFFF;

// ZIP numbers are little-endian: 0x1234 goes out as 34 12. The wider writers build on this one,
// low half first.
void add16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void add32(std::string& out, std::uint32_t v) {
  add16(out, static_cast<std::uint16_t>(v));
  add16(out, static_cast<std::uint16_t>(v >> 16));
}
void add64(std::string& out, std::uint64_t v) {
  add32(out, static_cast<std::uint32_t>(v));
  add32(out, static_cast<std::uint32_t>(v >> 32));
}

std::uint16_t at16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t at32(std::span<const std::uint8_t> b, std::size_t at) {
  return at16(b, at) | (static_cast<std::uint32_t>(at16(b, at + 2)) << 16);
}

// What the records of one entry say.
struct Written {
  std::uint64_t local = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

}  // namespace

// Maps an archive offset to an index in data_. With a hole of 1000 bytes at 100, offset 99 stays
// 99, offset 1100 becomes 100, and 100 to 1099 have no byte held, which fails the test. Without a
// hole both hole fields are 0 and offsets pass unchanged.
std::size_t TestZip::held_at(std::uint64_t at) const {
  if (at < hole_at_) return static_cast<std::size_t>(at);
  if (at >= hole_at_ + hole_size_) return static_cast<std::size_t>(at - hole_size_);
  ADD_FAILURE() << "offset " << at << " lies in the hole";
  return 0;
}

bool TestZip::read(std::uint64_t offset, std::span<std::uint8_t> into) {
  // Both counters take the size asked for, zeros from the hole included, before anything is
  // copied.
  largest_read = std::max<std::uint64_t>(largest_read, into.size());
  bytes_read += into.size();
  // Each turn serves one stretch, either inside the hole or up to its edge, so one read may cross
  // from held bytes into zeros and back.
  for (std::size_t i = 0; i < into.size();) {
    const std::uint64_t at = offset + i;
    if (at >= hole_at_ && at < hole_at_ + hole_size_) {
      const auto zeros = static_cast<std::size_t>(std::min<std::uint64_t>(hole_at_ + hole_size_ - at, into.size() - i));
      std::fill_n(into.begin() + static_cast<std::ptrdiff_t>(i), zeros, 0);
      i += zeros;
      continue;
    }
    const std::size_t from = held_at(at);
    std::uint64_t run = data_.size() - from;
    // Held bytes on both sides of the hole are neighbours in data_; without this limit a copy
    // would run on into those that belong after it.
    if (at < hole_at_) run = std::min(run, hole_at_ - at);
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(run, into.size() - i));
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(from), take, into.begin() + static_cast<std::ptrdiff_t>(i));
    i += take;
  }
  return true;
}

void TestZip::put16(std::uint64_t at, std::uint16_t value) {
  for (int i = 0; i < 2; ++i) data_[held_at(at + i)] = static_cast<char>(value >> (8 * i));
}
void TestZip::put32(std::uint64_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data_[held_at(at + i)] = static_cast<char>(value >> (8 * i));
}
void TestZip::put64(std::uint64_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) data_[held_at(at + i)] = static_cast<char>(value >> (8 * i));
}
std::uint16_t TestZip::get16(std::uint64_t at) const {
  // The casts to an unsigned byte come before the shift and the OR, because a signed char of 0x80
  // or more would spread its sign bit over the upper byte.
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(data_[held_at(at)]) |
                                    (static_cast<std::uint8_t>(data_[held_at(at + 1)]) << 8));
}
std::uint32_t TestZip::get32(std::uint64_t at) const {
  return get16(at) | (static_cast<std::uint32_t>(get16(at + 2)) << 16);
}

std::vector<std::uint8_t> TestZip::bytes() const {
  EXPECT_EQ(hole_size_, 0u) << "an archive with a hole has no bytes to hand over whole";
  return {data_.begin(), data_.end()};
}

TestZip write_test_zip(std::span<const TestZipEntry> entries, const TestZipLayout& layout) {
  TestZip zip;
  std::string& out = zip.data_;
  // The archive offset of the next byte, counting the hole once it has been set.
  const auto position = [&] { return out.size() + zip.hole_size_; };
  std::vector<Written> written(entries.size());

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TestZipEntry& entry = entries[i];
    Written& w = written[i];
    if (entry.shares_local_of) {
      // Only an earlier index works, since later elements of written are still zero here. The
      // entry's content, hole and local extra fields are not used; its name and central extra
      // fields still reach the directory.
      w = written[*entry.shares_local_of];
      zip.local_headers.push_back(w.local);
      continue;
    }
    out += entry.before;
    w.local = position();
    w.size = entry.content.size() + entry.hole;
    w.crc = entry.crc ? *entry.crc
                      : static_cast<std::uint32_t>(
                            crc32_z(0, reinterpret_cast<const Bytef*>(entry.content.data()), entry.content.size()));
    zip.local_headers.push_back(w.local);
    std::string extra;
    if (layout.zip64) {
      // ZIP64 extra field: id 1, then the data length, 16 for two 8-byte sizes. They are equal
      // because the content is stored uncompressed.
      add16(extra, 1);
      add16(extra, 16);
      add64(extra, w.size);
      add64(extra, w.size);
    }
    extra += entry.local_extra;
    add32(out, 0x04034b50);
    add16(out, layout.zip64 ? kVersionZip64 : kVersion);
    add16(out, 0);  // flags
    add16(out, 0);  // stored
    add16(out, 0);  // time
    add16(out, kDate1980);
    add32(out, w.crc);
    add32(out, layout.zip64 ? kMarker : static_cast<std::uint32_t>(w.size));
    add32(out, layout.zip64 ? kMarker : static_cast<std::uint32_t>(w.size));
    add16(out, static_cast<std::uint16_t>(entry.name.size()));
    add16(out, static_cast<std::uint16_t>(extra.size()));
    out += entry.name;
    out += extra;
    out += entry.content;
    if (entry.hole != 0) {
      EXPECT_EQ(zip.hole_size_, 0u) << "one hole at most";
      // Taken while hole_size_ is still 0; in the other order the hole would begin its own length
      // too late.
      zip.hole_at_ = position();
      zip.hole_size_ = entry.hole;
    }
  }

  out += layout.before_directory;
  zip.directory = position();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TestZipEntry& entry = entries[i];
    const Written& w = written[i];
    zip.central_records.push_back(position());
    std::string extra;
    if (layout.zip64) {
      add16(extra, 1);
      // 24 bytes here, because the directory record also carries the local header's offset.
      add16(extra, 24);
      add64(extra, w.size);
      add64(extra, w.size);
      add64(extra, w.local);
    }
    extra += entry.central_extra;
    add32(out, 0x02014b50);
    add16(out, kMadeBy);
    add16(out, layout.zip64 ? kVersionZip64 : kVersion);
    add16(out, 0);
    add16(out, 0);
    add16(out, 0);
    add16(out, kDate1980);
    add32(out, w.crc);
    add32(out, layout.zip64 ? kMarker : static_cast<std::uint32_t>(w.size));
    add32(out, layout.zip64 ? kMarker : static_cast<std::uint32_t>(w.size));
    add16(out, static_cast<std::uint16_t>(entry.name.size()));
    add16(out, static_cast<std::uint16_t>(extra.size()));
    add16(out, 0);  // comment
    add16(out, 0);  // disk
    add16(out, 0);  // internal attributes
    add32(out, 0);  // external attributes
    add32(out, layout.zip64 ? kMarker : static_cast<std::uint32_t>(w.local));
    out += entry.name;
    out += extra;
  }
  // Measured before after_directory is added, so those bytes are not counted as directory.
  const std::uint64_t directory_size = position() - zip.directory;
  out += layout.after_directory;

  const std::uint64_t count = entries.size();
  if (layout.zip64) {
    zip.zip64_end_record = position();
    add32(out, 0x06064b50);
    // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    add64(out, 44);
    add16(out, kVersionZip64);
    add16(out, kVersionZip64);
    add32(out, 0);
    add32(out, 0);
    add64(out, count);
    add64(out, count);
    add64(out, directory_size);
    add64(out, zip.directory);
    zip.zip64_locator = position();
    add32(out, 0x07064b50);
    add32(out, 0);
    add64(out, zip.zip64_end_record);
    add32(out, 1);
  }
  zip.end_record = position();
  // The count field has 16 bits: 3 entries give 3, 70000 give 0xFFFF.
  const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF));
  add32(out, 0x06054b50);
  add16(out, 0);
  add16(out, 0);
  add16(out, count16);
  add16(out, count16);
  add32(out, layout.zip64 ? kMarker : static_cast<std::uint32_t>(directory_size));
  add32(out, layout.zip64 ? kMarker : static_cast<std::uint32_t>(zip.directory));
  add16(out, 0);
  return zip;
}

std::vector<TestZipEntry> entries_of(std::span<const std::uint8_t> zip) {
  std::vector<TestZipEntry> entries;
  // Stops at the first record that is not a local header, normally the directory. An archive with
  // no entries begins with another signature and gives an empty list.
  for (std::size_t at = 0; at + 30 <= zip.size() && at32(zip, at) == 0x04034b50;) {
    const std::size_t name_length = at16(zip, at + 26);
    const std::size_t extra_length = at16(zip, at + 28);
    const std::size_t size = at32(zip, at + 18);
    const auto* p = reinterpret_cast<const char*>(zip.data()) + at + 30;
    TestZipEntry entry;
    entry.name.assign(p, name_length);
    entry.content.assign(p + name_length + extra_length, size);
    entries.push_back(std::move(entry));
    // Header, name, extra field and content: 30 + 5 + 0 + 10 moves 45 bytes on to the next header.
    // The CRC and the extra fields are not carried over, so writing the entries again computes the
    // CRC afresh.
    at += 30 + name_length + extra_length + size;
  }
  return entries;
}

}  // namespace lateryn::test
