// The container reader against hostile archives: one row for each way an
// archive could mean one thing to this reader and another to a ZIP tool, or
// cost more than its size. Each is refused by the layer that should see it
// (the directory reader, the capsule.json extraction or the container
// check), with a message that names what is wrong, after reading a small
// part of the archive and never a hole's worth.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "lateryn/zorb/container.hpp"
#include "tests/core/zorb_containers.hpp"
#include "tests/support/zip_writer.hpp"

namespace lateryn::test {
namespace {

using namespace zorb_containers;
using namespace zip_field;

// Hands a default layout to `set` and returns the result, so a row can build its whole layout
// inside one expression.
TestZipLayout layout_with(const std::function<void(TestZipLayout&)>& set) {
  TestZipLayout layout;
  set(layout);
  return layout;
}

// The inline container with a change made to its bytes afterwards.
TestZip changed(const std::function<void(TestZip&, const Entries&)>& change, const TestZipLayout& layout = {},
                Entries entries = inline_entries()) {
  // The archive is written first and patched afterwards, so the writer cannot make up for the
  // change: no other header, size or CRC-32 follows it. `change` gets the entries that were
  // written, which is how a name leads to its header offsets. The default for `entries` is
  // evaluated at each call, so rows share no state.
  TestZip zip = write_test_zip(entries, layout);
  change(zip, entries);
  return zip;
}

// Offsets of one entry's two headers.
std::uint64_t local_of(const TestZip& zip, const Entries& entries, std::string_view name) {
  // Header offsets are kept in entry order, so an entry's index serves both lists. For an unknown
  // name index_of records a failure and returns 0, and the offset is then that of the first entry.
  return zip.local_headers[index_of(entries, name)];
}
std::uint64_t central_of(const TestZip& zip, const Entries& entries, std::string_view name) {
  return zip.central_records[index_of(entries, name)];
}

// Sets a 16-bit field in both headers of an entry.
void both16(TestZip& zip, const Entries& entries, std::string_view name, std::size_t local_field,
            std::size_t central_field, std::uint16_t value) {
  // The same value goes into both headers so that they still agree with each other. With only one
  // of them changed, the reader would report a disagreement between header and record and not the
  // value under test.
  zip.put16(local_of(zip, entries, name) + local_field, value);
  zip.put16(central_of(zip, entries, name) + central_field, value);
}

// True when at least one problem contains the fragment. A check may report several problems, so
// neither their number nor their order matters here; an empty list gives false.
bool holds_fragment(const std::vector<std::string>& problems, const std::string& fragment) {
  return std::any_of(problems.begin(), problems.end(),
                     [&](const std::string& p) { return p.find(fragment) != std::string::npos; });
}

// Puts each problem on an indented line of its own for the failure message; an empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += "\n  " + p;
  return out;
}

// This is 3,221,225,472, which still fits an unsigned 32-bit size field (up to 4,294,967,295). The
// headers-only row depends on that, as it casts the value to 32 bits. The shift is done in 64 bits
// because the result is too large for a signed 32-bit int.
constexpr std::uint64_t kThreeGiB = std::uint64_t{3} << 30;

// The layers in the order in which the test tries them. A row names the first one that refuses, so
// an archive moving to an earlier or later layer fails the test even if the message stays the
// same.
enum class RefusedBy { Reader, Extraction, Check };

// One archive and the refusal expected of it. `archive` is a function, so each archive is built
// only when its row runs, and the large ones are not all held at once.
struct Row {
  const char* what;
  std::function<TestZip()> archive;
  RefusedBy by;
  std::string message;  // the refusal, or a part of it
};

// Each row passes through listing, extraction and the full check on one TestZip, whose read
// counters add up over all three. The row then fixes which layer refuses first, what the message
// contains and how much may be read.
TEST(ZorbReaderHostile, EachClassIsRefusedByItsLayerReadingLittle) {
  const std::string not_plain = "is not a plain relative path";
  const Row rows[] = {
      // Names that a ZIP tool unpacks as capsule.json, beside the real one.
      {"a name with a NUL", [] { return second_capsule(std::string("capsule.json\0.txt", 17)); }, RefusedBy::Reader,
       "zorb: entry name \"capsule.json\\u0000.txt\" is not a plain relative path (a character that is not "
       "printable ASCII)"},
      {"./capsule.json", [] { return second_capsule("./capsule.json"); }, RefusedBy::Reader,
       "zorb: entry name \"./capsule.json\" is not a plain relative path (an empty, \".\" or \"..\" part)"},
      {"/capsule.json", [] { return second_capsule("/capsule.json"); }, RefusedBy::Reader,
       "zorb: entry name \"/capsule.json\" is not a plain relative path (a leading slash)"},
      {"../capsule.json", [] { return second_capsule("../capsule.json"); }, RefusedBy::Reader,
       "zorb: entry name \"../capsule.json\" is not a plain relative path (an empty, \".\" or \"..\" part)"},
      {".\\capsule.json", [] { return second_capsule(".\\capsule.json"); }, RefusedBy::Reader,
       "zorb: entry name \".\\\\capsule.json\" is not a plain relative path (a backslash)"},
      {"a trailing slash", [] { return second_capsule("capsule.json/"); }, RefusedBy::Reader,
       "zorb: entry name \"capsule.json/\" is not a plain relative path (a trailing slash)"},
      {"an empty part", [] { return second_capsule("spec//capsule.json"); }, RefusedBy::Reader, not_plain},
      {"a trailing dot, which Windows drops", [] { return second_capsule("capsule.json."); }, RefusedBy::Reader,
       "(a part ending in a dot or a space)"},
      {"a drive, which Python's zipfile drops on Windows", [] { return second_capsule("C:capsule.json"); },
       RefusedBy::Reader, "(a character Windows does not allow in file names)"},
      {"a name beyond ASCII", [] { return second_capsule("capsul\xc3\xa9.json"); }, RefusedBy::Reader,
       "(a character that is not printable ASCII)"},
      {"the name in another letter case", [] { return second_capsule("Capsule.json"); }, RefusedBy::Reader,
       "zorb: entries \"Capsule.json\" and \"capsule.json\" differ only in letter case"},
      {"a file where a folder is", [] { return second_capsule("spec"); }, RefusedBy::Reader,
       "zorb: entry \"spec\" is also the folder of \"spec/capsule-v1.md\""},

      // The directory against its end records.
      {"a record past the count inside the directory's size",
       [] {
         Entries entries = inline_entries();
         entries.push_back(zip_entry("capsule.json", other_capsule()));
         TestZip zip = write_test_zip(entries);
         // `entries` already includes the extra record, so size() - 1 is the number of genuine
         // ones. Both counts are lowered together, or the archive would be refused for two counts
         // that differ. The directory's size still covers the extra record.
         zip.put16(zip.end_record + kEndCount, static_cast<std::uint16_t>(entries.size() - 1));
         zip.put16(zip.end_record + kEndDiskCount, static_cast<std::uint16_t>(entries.size() - 1));
         return zip;
       },
       RefusedBy::Reader, "zorb: the central directory holds more records than its end record counts"},
      {"two entry counts that differ",
       [] { return changed([](TestZip& z, const Entries&) { z.put16(z.end_record + kEndDiskCount, 3); }); },
       RefusedBy::Reader, "zorb: the end record's two entry counts differ"},
      {"a second disk", [] { return changed([](TestZip& z, const Entries&) { z.put16(z.end_record + kEndDisk, 1); }); },
       RefusedBy::Reader, "zorb: the archive is split over several disks"},
      {"bytes between the directory and the end record",
       [] {
         // The bytes begin with the signature of a central directory record, so a scan for
         // signatures could take them for one, although the end record's offset and size leave
         // them out.
         return write_test_zip(inline_entries(),
                               layout_with([](TestZipLayout& l) { l.after_directory = "PK\x01\x02 hidden"; }));
       },
       RefusedBy::Reader, "zorb: the central directory does not end where its end record begins"},
      {"ZIP64: a directory size of 2^64 - 1",
       [] {
         // Adding this size to the directory's offset in 64 bits would wrap around: an offset of
         // 1000 gives 999, which looks in bounds. A bounds check has to compare without that sum.
         return changed([](TestZip& z, const Entries&) { z.put64(z.zip64_end_record + kZip64Size, ~std::uint64_t{0}); },
                        zip64_layout());
       },
       RefusedBy::Reader, "zorb: bad central directory header"},
      {"ZIP64: a count no file of this size holds",
       [] {
         // A central record takes at least 46 bytes, and 2^62 times 46 does not fit 64 bits: it
         // wraps to 2^63. The count therefore has to be held against the data before anything is
         // multiplied or reserved by it.
         return changed(
             [](TestZip& z, const Entries&) {
               z.put64(z.zip64_end_record + kZip64Count, std::uint64_t{1} << 62);
               z.put64(z.zip64_end_record + kZip64DiskCount, std::uint64_t{1} << 62);
               // 0xFFFF in the classic counts refers a reader to the ZIP64 counts. With the real
               // numbers left here, the two end records would contradict each other and the
               // archive would be refused for that, as in the next row.
               z.put16(z.end_record + kEndCount, 0xFFFF);
               z.put16(z.end_record + kEndDiskCount, 0xFFFF);
             },
             zip64_layout());
       },
       RefusedBy::Reader, "zorb: bad central directory header"},
      {"ZIP64: an end record of another count",
       [] {
         return changed(
             [](TestZip& z, const Entries& e) {
               // Both ZIP64 counts are lowered alike, so they agree with each other and only the
               // classic end record, still holding the true count, contradicts them.
               z.put64(z.zip64_end_record + kZip64Count, e.size() - 1);
               z.put64(z.zip64_end_record + kZip64DiskCount, e.size() - 1);
             },
             zip64_layout());
       },
       RefusedBy::Reader, "zorb: the end record and the ZIP64 end record disagree"},
      {"ZIP64: an end record away from its locator",
       [] {
         // The locator points one byte too early, which is still inside the archive, so a bounds
         // check alone would not notice it.
         return changed(
             [](TestZip& z, const Entries&) { z.put64(z.zip64_locator + kLocatorRecord, z.zip64_end_record - 1); },
             zip64_layout());
       },
       RefusedBy::Reader, "zorb: bad ZIP64 end-of-central-directory record"},

      // Entries against each other and the directory.
      {"bytes that no entry lists",
       [] {
         Entries entries = inline_entries();
         // These bytes stand directly before README.txt's local header and begin with a local
         // header's signature. A tool that walks local headers could see an entry there, while the
         // directory lists none.
         entries[index_of(entries, "README.txt")].before = "PK\x03\x04 hidden";
         return write_test_zip(entries);
       },
       RefusedBy::Reader, "zorb: bytes before entry \"README.txt\" belong to no entry"},
      {"bytes before the directory",
       [] {
         return write_test_zip(inline_entries(), layout_with([](TestZipLayout& l) { l.before_directory = "hidden"; }));
       },
       RefusedBy::Reader, "zorb: bytes before the central directory belong to no entry"},
      {"two records of one member",
       [] {
         Entries entries = inline_entries();
         // The added record refers to capsule.json by its index and brings no data of its own, so
         // two names cover the same bytes. The expected message is the overlap and not a differing
         // local name, so overlaps have to be judged before local headers are compared with their
         // records.
         entries.push_back(zip_record_of("copy.json", index_of(entries, "capsule.json")));
         return write_test_zip(entries);
       },
       RefusedBy::Reader, "zorb: entries \"capsule.json\" and \"copy.json\" overlap"},
      {"20,000 records of one 8 MiB member",
       [] {
         // The records declare 20,000 times 8 MiB, about 156 GiB, in an archive of roughly 9 MiB.
         // Reading the data once per record would go far past the read limit at the end of the
         // loop.
         Entries entries = {zip_entry("mimetype", "application/x-zorb"),
                            zip_entry("payload.bin", std::string(8 << 20, 'p'))};
         // Index 1 is payload.bin, so every added record points at its data. The first of them,
         // p0, is the one named in the refusal.
         for (int i = 0; i < 20'000; ++i) entries.push_back(zip_record_of("p" + std::to_string(i), 1));
         return write_test_zip(entries);
       },
       RefusedBy::Reader, "zorb: entries \"payload.bin\" and \"p0\" overlap"},

      // Each local header against its record.
      {"a local header without its signature",
       [] { return changed([](TestZip& z, const Entries& e) { z.put32(local_of(z, e, "README.txt"), 0); }); },
       RefusedBy::Reader, "zorb: the local header of entry \"README.txt\" lacks its signature"},
      {"a local header of another name",
       [] {
         return changed([](TestZip& z, const Entries& e) {
           // Offset 10 in "capsule.json" is the "o" of "on". The 16-bit value is stored low byte
           // first, so the local name becomes "capsule.jsoN", of equal length, while the directory
           // keeps the real one.
           z.put16(local_of(z, e, "capsule.json") + kLocalName + 10, 'o' | ('N' << 8));
         });
       },
       RefusedBy::Reader,
       "zorb: the local header of entry \"capsule.json\" disagrees with its directory record on the name"},
      {"a local header of another CRC-32",
       [] {
         return changed([](TestZip& z, const Entries& e) { z.put32(local_of(z, e, "capsule.json") + kLocalCrc, 1); });
       },
       RefusedBy::Reader, "disagrees with its directory record on the CRC-32"},
      {"a local header of other sizes",
       [] {
         return changed([](TestZip& z, const Entries& e) {
           // Both local sizes drop by one, so the local header stays consistent in itself as a
           // stored entry and differs only from its directory record.
           const std::uint64_t local = local_of(z, e, "OPEN-ME.html");
           z.put32(local + kLocalCompressed, z.get32(local + kLocalCompressed) - 1);
           z.put32(local + kLocalSize, z.get32(local + kLocalSize) - 1);
         });
       },
       RefusedBy::Reader,
       "zorb: the local header of entry \"OPEN-ME.html\" disagrees with its directory record on the sizes"},
      {"a local header of another method",
       [] {
         return changed(
             [](TestZip& z, const Entries& e) { z.put16(local_of(z, e, "capsule.json") + kLocalMethod, 8); });
       },
       RefusedBy::Reader, "disagrees with its directory record on the method"},
      {"a local header of other flags",
       [] {
         // In ZIP this bit marks a name as UTF-8. It would not change how an ASCII name reads, yet
         // a difference between the two headers is refused whatever the bit means.
         return changed(
             [](TestZip& z, const Entries& e) { z.put16(local_of(z, e, "capsule.json") + kLocalFlags, 0x0800); });
       },
       RefusedBy::Reader, "disagrees with its directory record on the flags"},

      // What a record says of its entry.
      {"an encrypted entry",
       [] {
         return changed(
             [](TestZip& z, const Entries& e) { both16(z, e, "capsule.json", kLocalFlags, kCentralFlags, 1); });
       },
       RefusedBy::Reader, "zorb: entry \"capsule.json\" is marked as encrypted"},
      {"a data descriptor",
       [] {
         return changed(
             [](TestZip& z, const Entries& e) { both16(z, e, "README.txt", kLocalFlags, kCentralFlags, 8); });
       },
       RefusedBy::Reader, "zorb: entry \"README.txt\" has its sizes in a data descriptor after its data"},
      {"payload.bin marked deflated",
       [] {
         // Only the headers say deflated; the data stays as stored. member_entries() is passed
         // because the default inline container has no payload.bin, and the empty braces keep the
         // default layout.
         return changed(
             [](TestZip& z, const Entries& e) { both16(z, e, "payload.bin", kLocalMethod, kCentralMethod, 8); }, {},
             member_entries());
       },
       RefusedBy::Reader,
       "zorb: entry \"payload.bin\" is compressed (method 8); a container stores every entry as it is"},
      {"capsule.json marked deflated",
       [] {
         // The same change as for payload.bin, but capsule.json has a message of its own that
         // tells the user how to get at the text, so the reader must treat this name before the
         // general rule.
         return changed(
             [](TestZip& z, const Entries& e) { both16(z, e, "capsule.json", kLocalMethod, kCentralMethod, 8); });
       },
       RefusedBy::Reader,
       "zorb: capsule.json is compressed — extract the archive with a ZIP tool and read capsule.json"},
      {"a version above ZIP64's",
       [] {
         // The field holds ten times the version, so 63 means 6.3, and the highest accepted value
         // is 45 for 4.5.
         return changed(
             [](TestZip& z, const Entries& e) { z.put16(central_of(z, e, "capsule.json") + kCentralVersion, 63); });
       },
       RefusedBy::Reader, "zorb: entry \"capsule.json\" needs a ZIP version above 4.5 to extract"},
      {"a link by its Unix attributes",
       [] {
         return changed(
             [](TestZip& z, const Entries& e) {
               // The high byte 3 declares the record as made on Unix, which gives the upper 16
               // bits of the attributes their meaning as a file mode. 0xA1FF is octal 120777, a
               // symbolic link; without the first field the second would not have to be read as a
               // mode.
               z.put16(central_of(z, e, "payload.bin") + kCentralMadeBy, 0x031e);
               z.put32(central_of(z, e, "payload.bin") + kCentralAttributes, 0xA1FF0000u);
             },
             {}, member_entries());
       },
       RefusedBy::Reader, "zorb: entry \"payload.bin\" is not a regular file by its attributes"},
      {"a Unicode path field, which unzip takes for the name",
       [] {
         Entries entries = inline_entries();
         // A version byte, four bytes in the place of the CRC-32 and the 12 characters of the name
         // make 17. The length is given because the text contains NULs, and the literals are split
         // because "\x00ca" would be read as one hex escape. The refusal goes by the field's type,
         // so the CRC-32 need not match any name.
         const std::string path(
             "\x01"
             "\x00\x00\x00\x00"
             "capsule.json",
             17);
         // An extra field starts with its type and its length, each two bytes with the low byte
         // first: 0x75 0x70 reads as 0x7075, then 17 and 0.
         entries[index_of(entries, "README.txt")].central_extra =
             std::string("\x75\x70", 2) + static_cast<char>(path.size()) + '\0' + path;
         return write_test_zip(entries);
       },
       RefusedBy::Reader,
       "zorb: entry \"README.txt\" has an extra field of type 0x7075, which ZIP tools read differently"},
      {"an extra field longer than its block",
       [] {
         Entries entries = inline_entries();
         // The field's header takes four bytes and announces nine bytes of data, but only one
         // follows. It sits in the local header alone, so the reader has to walk that block too
         // and not just the directory's.
         entries[index_of(entries, "README.txt")].local_extra = std::string("\x55\x54\x09\x00\x01", 5);
         return write_test_zip(entries);
       },
       RefusedBy::Reader, "zorb: entry \"README.txt\" has a malformed extra field"},
      {"a stored entry of two sizes",
       [] {
         return changed([](TestZip& z, const Entries& e) {
           // Only the record's uncompressed size grows. It now also differs from the local header,
           // but the expected message is about the record's own two sizes, so that rule has to be
           // applied first.
           const std::uint64_t record = central_of(z, e, "README.txt");
           z.put32(record + kCentralSize, z.get32(record + kCentralSize) + 1);
         });
       },
       RefusedBy::Reader, "zorb: entry \"README.txt\" is stored, yet its compressed and uncompressed sizes differ"},

      // Bounds: declared sizes, and a sparse file's real ones.
      {"capsule.json of 3 GiB, in a sparse file",
       [] {
         // The hole declares 3 GiB without holding them, so the entry lies within the archive's
         // bounds and its limit is what refuses it.
         const Entries entries = {zip_entry("mimetype", "application/x-zorb"), zip_hole("capsule.json", kThreeGiB)};
         return write_test_zip(entries);
       },
       RefusedBy::Reader, "zorb: entry \"capsule.json\" is larger than its limit of 64 MiB"},
      {"capsule.json of 3 GiB by its headers only",
       [] {
         return changed([](TestZip& z, const Entries& e) {
           // All four size fields change together, so neither the stored-size rule nor the header
           // comparison applies. The archive does not grow, and the refusal is for data out of
           // bounds, not for the limit, which shows which of the two comes first.
           for (const std::uint64_t at :
                {central_of(z, e, "capsule.json") + kCentralCompressed, central_of(z, e, "capsule.json") + kCentralSize,
                 local_of(z, e, "capsule.json") + kLocalCompressed, local_of(z, e, "capsule.json") + kLocalSize}) {
             z.put32(at, static_cast<std::uint32_t>(kThreeGiB));
           }
         });
       },
       RefusedBy::Reader, "zorb: entry data out of bounds"},

      // Contents against their CRC-32s.
      {"capsule.json against its CRC-32",
       [] {
         Entries entries = inline_entries();
         // The given value replaces the CRC-32 the writer would compute. Listing the members does
         // not read their contents, so the mismatch first shows when capsule.json is extracted.
         entries[index_of(entries, "capsule.json")].crc = 0x12345678;
         return write_test_zip(entries);
       },
       RefusedBy::Extraction, "zorb: entry \"capsule.json\" does not match its CRC-32"},
      {"README.txt against its CRC-32",
       [] {
         Entries entries = inline_entries();
         // Extraction reads capsule.json and not README.txt, so only the full check can find this;
         // the same holds for payload.bin in the next row.
         entries[index_of(entries, "README.txt")].crc = 0x12345678;
         return write_test_zip(entries);
       },
       RefusedBy::Check, "\"README.txt\" does not match its CRC-32"},
      {"payload.bin against its CRC-32",
       [] {
         Entries entries = member_entries();
         entries[index_of(entries, "payload.bin")].crc = 0x12345678;
         return write_test_zip(entries);
       },
       RefusedBy::Check, "\"payload.bin\" does not match its CRC-32"},

      // The capsule's form against the members.
      {"an inline capsule with a payload.bin member",
       [] {
         // The member stands where the writer puts it and its 32 bytes exceed the 16 of a tag, so
         // position and length are in order. The manifest is left as it was, so the check may list
         // further problems beside the expected one.
         return write_test_zip(with(inline_entries(), "mimetype", zip_entry("payload.bin", std::string(32, 'x'))));
       },
       RefusedBy::Check, "the capsule's ciphertext is inline, yet the container holds payload.bin"},
      {"a payload.bin capsule without the member",
       [] { return write_test_zip(without(member_entries(), "payload.bin")); }, RefusedBy::Check,
       "the capsule's ciphertext is payload.bin, which the container lacks"},
      {"payload.bin named another way",
       [] {
         Entries entries = member_entries();
         // The digest is taken over the same 1000 sample bytes that member_bytes() carries, so the
         // payload still matches and only the spelling of the reference is wrong.
         entries[index_of(entries, "capsule.json")].content =
             member_capsule(sample_payload(1000), "zorb://./payload.bin");
         return write_test_zip(entries);
       },
       RefusedBy::Check, "payload.ciphertext must be \"zorb://payload.bin\" for the container's payload.bin"},
      {"payload.bin shorter than a tag",
       [] { return write_test_zip(entries_of(member_container(sample_payload(10)))); }, RefusedBy::Check,
       "payload.bin holds 10 bytes, fewer than an AES-GCM tag's 16"},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestZip zip = row.archive();
    // The first layer that refuses, and what it says.
    auto members = read_container_members(zip);
    // Extraction runs only if the members could be listed; otherwise the listing's error is
    // carried over. `text` thus holds the first refusal of either layer.
    auto text = members ? extract_capsule_json(zip) : Result<std::string>(members.error());
    // Check here means only that the two earlier layers accepted the archive. Whether the check
    // really refuses it is settled below, where its problems must contain the row's message.
    const RefusedBy by = !members ? RefusedBy::Reader : !text ? RefusedBy::Extraction : RefusedBy::Check;
    EXPECT_EQ(by, row.by) << (text ? "accepted" : text.error().message);
    if (!text) {
      EXPECT_NE(text.error().message.find(row.message), std::string::npos) << text.error().message;
    }
    // Whatever the layer, the whole check names it.
    const ContainerCheck check = check_container(zip);
    // Rows refused by an earlier layer have to pass this as well: the check must report those
    // refusals as problems of its own.
    EXPECT_TRUE(holds_fragment(check.problems, row.message)) << joined(check.problems);
    // Only pieces are read, a few times over at most, and never the hole.
    EXPECT_LE(zip.largest_read, std::uint64_t{1} << 20);
    // held() leaves out what a hole only declares. For the 3 GiB hole the allowance is therefore
    // little more than 1 MiB, over all three calls together. The fixed 1 MiB leaves room for tiny
    // archives, where four times the size would be too tight.
    EXPECT_LE(zip.bytes_read, 4 * zip.held() + (std::uint64_t{1} << 20));
  }
}

// The limits sit where the writer's real members leave room: a member of
// exactly its limit passes the reader, one byte more is refused by name.
TEST(ZorbReaderHostile, EveryMemberHasItsLimit) {
  // A limit belongs to a name, or for the specification's documents to the folder. Names without
  // one give nullopt and not zero, which would read as a limit that refuses every byte.
  const std::pair<const char*, std::uint64_t> limits[] = {
      {"capsule.json", kCapsuleJsonLimit}, {"OPEN-ME.html", kOpenerPageLimit}, {"manifest.json", kManifestLimit},
      {"beacon.json", kBeaconJsonLimit},   {"README.txt", kReadmeLimit},       {"spec/zorb-v1.md", kSpecDocumentLimit},
      {"payload.bin", kPayloadMemberLimit}};
  EXPECT_EQ(member_size_limit("mimetype"), std::nullopt);
  EXPECT_EQ(member_size_limit("notes.txt"), std::nullopt);
  for (const auto& [name, limit] : limits) {
    SCOPED_TRACE(name);
    EXPECT_EQ(member_size_limit(name), limit);
    for (const std::uint64_t size : {limit, limit + 1}) {
      // A hole stands in for the contents, so even the largest limit takes no memory or disk
      // space. ZIP64 sizes are 64 bits wide, so a limit need not fit the classic 32-bit field.
      const Entries entries = {zip_entry("mimetype", "application/x-zorb"), zip_hole(name, size)};
      TestZip zip = write_test_zip(entries, zip64_layout());
      auto members = read_container_members(zip);
      if (size == limit) {
        ASSERT_TRUE(members.ok()) << members.error().message;
        EXPECT_EQ((*members)[1].size, limit);
      } else {
        ASSERT_FALSE(members.ok());
        // Only the start is compared, since the message ends with the limit written out, which
        // differs from member to member.
        EXPECT_TRUE(members.error().message.starts_with("zorb: entry \"" + std::string(name) +
                                                        "\" is larger than its limit of "))
            << members.error().message;
      }
      // This holds for the accepted size too: listing a member at its limit must not read its
      // contents.
      EXPECT_LE(zip.bytes_read, std::uint64_t{1} << 20);
    }
  }
  // A document deeper below spec/ has the same limit as one directly in it.
  EXPECT_EQ(member_size_limit("spec/vectors/hxp-v2.json"), kSpecDocumentLimit);
}

// What the writer makes reads and checks clean: inline, with payload.bin,
// with the ZIP64 records of a container past 4 GiB, and rewritten by the
// test writer, which lays entries out the same way byte for byte.
TEST(ZorbReaderHostile, GenuineContainersReadAndCheckClean) {
  const Bytes payload = sample_payload(300'000);
  // A threshold of 200 gives a mixed archive: mimetype, 18 bytes at offset 0, keeps its classic
  // fields, while the 300,000-byte payload gets ZIP64 ones.
  const Bytes containers[] = {inline_bytes(), member_bytes(), member_container(payload),
                              member_container(payload, 200)};
  for (const Bytes& container : containers) {
    zorb_parts::SpanSource source(container);
    auto members = read_container_members(source);
    ASSERT_TRUE(members.ok()) << members.error().message;
    EXPECT_EQ(check_container(container), std::vector<std::string>{});
    for (const ContainerMember& member : *members) EXPECT_EQ(member.method, 0) << member.name;
  }
  // The test writer against the real one.
  EXPECT_EQ(write_test_zip(inline_entries()).bytes(), inline_bytes());
  // This equality carries the rows above: since the test writer reproduces genuine containers byte
  // for byte, a refused archive differs from an accepted one only in what its row changed.
  EXPECT_EQ(write_test_zip(member_entries()).bytes(), member_bytes());
  // With a threshold of 0 every size and offset qualifies, even mimetype's 18 and 0. That is what
  // zip64_layout() writes, so the two can be compared byte for byte; a threshold of 200 would
  // leave mimetype classic.
  const Bytes all_zip64 = member_container(payload, 0);
  EXPECT_EQ(write_test_zip(entries_of(member_container(payload)), zip64_layout()).bytes(), all_zip64);
  TestZip rewritten = write_test_zip(inline_entries(), zip64_layout());
  EXPECT_EQ(check_container(rewritten).problems, std::vector<std::string>{});
  EXPECT_EQ(check_container(all_zip64), std::vector<std::string>{});

  // Another tool's stored archive with extra fields (times, owners) in both headers.
  std::ifstream in(std::filesystem::path(LATERYN_TEST_DATA) / "zorb" / "repacked-with-extra-fields.zorb",
                   std::ios::binary);
  // The braces still choose the constructor from two iterators, because stream iterators do not
  // convert to bytes. If the file cannot be opened, the vector is empty.
  const Bytes repacked{std::istreambuf_iterator<char>(in), {}};
  auto text = extract_capsule_json(repacked);
  ASSERT_TRUE(text.ok()) << text.error().message;
  // Extra fields as such must not lead to a refusal. The text has passed extraction, which
  // includes its CRC-32, so the opening brace is enough to show that a JSON object came out.
  EXPECT_TRUE(text->starts_with("{"));
}

}  // namespace
}  // namespace lateryn::test
