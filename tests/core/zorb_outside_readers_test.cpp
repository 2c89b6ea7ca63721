// Two outside readers, Info-ZIP's unzip and Python's zipfile, asked what
// they make of containers: a genuine one holds, for each of them, exactly the
// members this reader lists, with the same bytes; and a hostile archive that
// makes either of them unpack another capsule.json or payload.bin than the
// genuine one is one that this reader refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lateryn/zorb/container.hpp"
#include "tests/core/zorb_containers.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/zip_writer.hpp"

namespace lateryn::test {
namespace {

namespace fs = std::filesystem;
using namespace zorb_containers;
// Files by name, each with the SHA-256 of its bytes (which keeps failures short).
using Files = std::map<std::string, std::string>;

bool tools_present() { return !find_program("unzip").empty() && !find_program("python3").empty(); }

// Every file under `folder`, by its path below it.
Files files_under(const fs::path& folder) {
  Files files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).generic_string()] = sha256_tagged(as_bytes(read_text(entry.path())));
    }
  }
  return files;
}

// What a tool unpacks from the archive at `file` into a new folder, and
// whether it said it succeeded.
struct Unpacked {
  bool succeeded = false;
  Files files;
  std::string said;
};

Unpacked unpack_with_unzip(const fs::path& file, const fs::path& into) {
  const RunResult run = run_program("unzip", {"-qq", "-o", file.string(), "-d", into.string()});
  return {run.exit_code == 0, files_under(into), run.out + run.err};
}

Unpacked unpack_with_python(const fs::path& file, const fs::path& into) {
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    z.extractall(sys.argv[2])\n";
  const RunResult run = run_program("python3", {"-c", script, file.string(), into.string()});
  return {run.exit_code == 0, files_under(into), run.err};
}

// Our view: the members by name with their bytes, when the archive reads and
// checks clean; nothing when it is refused.
std::optional<Files> our_view(TestZip& zip) {
  auto members = read_container_members(zip);
  if (!members || !check_container(zip).problems.empty()) return std::nullopt;
  Files files;
  for (const ContainerMember& member : *members) {
    std::string content(static_cast<std::size_t>(member.size), '\0');
    EXPECT_TRUE(zip.read(member.offset, std::span(reinterpret_cast<std::uint8_t*>(content.data()), content.size())));
    files[member.name] = sha256_tagged(as_bytes(content));
  }
  return files;
}

TEST(ZorbOutsideReaders, GenuineContainersHoldTheSameMembersForEveryReader) {
  if (!tools_present()) GTEST_SKIP() << "unzip or python3 is not installed";
  const Bytes payload = sample_payload(300'000);
  const std::pair<const char*, Bytes> containers[] = {
      {"inline", inline_container(vector_capsule())},
      {"payload.bin", member_container(payload)},
      {"payload.bin with ZIP64 records", member_container(payload, 200)},
  };
  for (const auto& [what, container] : containers) {
    SCOPED_TRACE(what);
    TempFolder folder;
    const fs::path file = folder.path() / "capsule.zorb";
    write_text(file, as_text(container));
    zorb_parts::SpanSource source(container);
    const auto members = read_container_members(source);
    ASSERT_TRUE(members.ok()) << members.error().message;
    std::string names;
    std::string digests;
    for (const ContainerMember& member : *members) {
      names += member.name + "\n";
      digests += member.name + " " + sha256_tagged(std::span(container).subspan(member.offset, member.size)) + "\n";
    }

    // unzip tests every CRC, lists the same names in the same order and unpacks the same bytes.
    const RunResult tested = run_program("unzip", {"-tq", file.string()});
    EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
    EXPECT_EQ(run_program("unzip", {"-Z1", file.string()}).out, names);
    const std::string script =
        "import sys, zipfile, hashlib\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    assert z.testzip() is None\n"
        "    for i in z.infolist():\n"
        "        assert i.compress_type == zipfile.ZIP_STORED and not i.flag_bits & 1\n"
        "        print(i.filename, 'sha256:' + hashlib.sha256(z.read(i)).hexdigest())\n";
    const RunResult listed = run_program("python3", {"-c", script, file.string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, digests);

    Files ours;
    for (const ContainerMember& member : *members) {
      ours[member.name] = sha256_tagged(std::span(container).subspan(member.offset, member.size));
    }
    const Unpacked by_unzip = unpack_with_unzip(file, folder.path() / "unzip");
    EXPECT_TRUE(by_unzip.succeeded) << by_unzip.said;
    EXPECT_EQ(by_unzip.files, ours);
    const Unpacked by_python = unpack_with_python(file, folder.path() / "python");
    EXPECT_TRUE(by_python.succeeded) << by_python.said;
    EXPECT_EQ(by_python.files, ours);
  }
}

// The members that decide what a capsule is, as the genuine container holds them.
Files genuine_members(const Bytes& container) {
  zorb_parts::SpanSource source(container);
  Files members;
  const auto listed = read_container_members(source);
  EXPECT_TRUE(listed);
  if (!listed) return members;
  for (const ContainerMember& member : *listed) {
    if (member.name == "capsule.json" || member.name == kPayloadMember) {
      members[member.name] = sha256_tagged(std::span(container).subspan(member.offset, member.size));
    }
  }
  return members;
}

// Genuine archives this reader accepts, and hostile ones of the classes that
// tools read in their own ways; for those marked, at least one of the two
// tools is known to unpack a capsule.json other than the genuine one.
struct Archive {
  const char* what;
  std::function<TestZip()> make;
  const Bytes& genuine;
  bool a_tool_takes_another = false;
};

TEST(ZorbOutsideReaders, WhatAToolUnpacksDifferentlyIsRefused) {
  if (!tools_present()) GTEST_SKIP() << "unzip or python3 is not installed";
  const Bytes& plain = inline_bytes();
  const Archive archives[] = {
      {"genuine, inline", [] { return write_test_zip(inline_entries()); }, plain},
      {"genuine, payload.bin", [] { return write_test_zip(member_entries()); }, member_bytes()},
      {"genuine, ZIP64 records", [] { return write_test_zip(inline_entries(), zip64_layout()); }, plain},
      {"genuine, with a comment",
       [] {
         TestZip zip = write_test_zip(inline_entries());
         zip.put16(zip.end_record + zip_field::kEndCommentLength, 7);
         zip.append("comment");
         return zip;
       },
       plain},
      {"a name with a NUL", [] { return second_capsule(std::string("capsule.json\0.txt", 17)); }, plain, true},
      {"./capsule.json", [] { return second_capsule("./capsule.json"); }, plain, true},
      {"/capsule.json", [] { return second_capsule("/capsule.json"); }, plain, true},
      {"../capsule.json", [] { return second_capsule("../capsule.json"); }, plain, true},
      {".\\capsule.json", [] { return second_capsule(".\\capsule.json"); }, plain, true},
      {"capsule.json twice", [] { return second_capsule("capsule.json"); }, plain, true},
      {"a record past the count",
       [] {
         Entries entries = inline_entries();
         entries.push_back(zip_entry("capsule.json", other_capsule()));
         TestZip zip = write_test_zip(entries);
         zip.put16(zip.end_record + zip_field::kEndCount, static_cast<std::uint16_t>(entries.size() - 1));
         zip.put16(zip.end_record + zip_field::kEndDiskCount, static_cast<std::uint16_t>(entries.size() - 1));
         return zip;
       },
       plain, true},
      {"a Unicode path field naming capsule.json",
       [] {
         // unzip takes the field's name for the entry's when the field's
         // CRC-32 is that of the entry's own name.
         Entries entries = inline_entries();
         const auto crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>("OPEN-ME.html"), 12));
         std::string path("\x01", 1);
         for (int i = 0; i < 4; ++i) path += static_cast<char>(crc >> (8 * i));
         path += "capsule.json";
         std::string field("\x75\x70", 2);
         field += static_cast<char>(path.size());
         field += '\0';
         entries[index_of(entries, "OPEN-ME.html")].central_extra = field + path;
         return write_test_zip(entries);
       },
       plain, true},
      {"a trailing slash", [] { return second_capsule("capsule.json/"); }, plain},
      {"Capsule.json, one file where letter case does not count", [] { return second_capsule("Capsule.json"); }, plain},
      {"bytes between the directory and the end record",
       [] {
         TestZipLayout layout;
         layout.after_directory = std::string(30, 'x');
         return write_test_zip(inline_entries(), layout);
       },
       plain},
  };
  for (const Archive& archive : archives) {
    SCOPED_TRACE(archive.what);
    TestZip zip = archive.make();
    const std::optional<Files> ours = our_view(zip);
    const Files genuine = genuine_members(archive.genuine);
    TempFolder folder;
    const fs::path file = folder.path() / "capsule.zorb";
    write_text(file, as_text(zip.bytes()));
    bool another = false;
    for (const Unpacked& theirs :
         {unpack_with_unzip(file, folder.path() / "unzip"), unpack_with_python(file, folder.path() / "python")}) {
      if (ours) {
        EXPECT_TRUE(theirs.succeeded) << theirs.said;
        EXPECT_EQ(theirs.files, *ours);
      }
      // What the tool unpacked as capsule.json or payload.bin, if anything, against the genuine bytes.
      for (const auto& [name, digest] : genuine) {
        const auto unpacked = theirs.files.find(name);
        if (unpacked == theirs.files.end() || unpacked->second == digest) continue;
        another = true;
        EXPECT_FALSE(ours) << "a tool unpacks another " << name << " from an archive this reader accepts";
      }
    }
    EXPECT_EQ(another, archive.a_tool_takes_another);
  }
}

}  // namespace
}  // namespace lateryn::test
