// ZIP64 records: what a container past 4 GiB carries, tried on small archives
// whose threshold is lowered so that the same records appear, and read by our
// reader and by two outside ones (Python's zipfile and Info-ZIP's unzip).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/assets.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "zorb/parts.hpp"

namespace lateryn::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A real sealed capsule from the known-answer vectors, in a real container.
std::string vector_capsule() {
  for (const BuiltinDocument& document : builtin_spec_documents()) {
    if (document.name != "vectors/hxp-v2.json") continue;
    auto vectors = parse_json(as_text(document.content));
    return write_pretty_json(*(*vectors->find("vectors")->as_array())[0].find("capsule"));
  }
  return {};
}

Bytes container_of(const std::string& capsule) {
  ContainerOptions options;
  options.capsule_json = capsule;
  options.title = "ZIP64";
  auto bytes = build_container(options);
  EXPECT_TRUE(bytes.ok()) << bytes.error().display();
  return bytes.ok() ? *bytes : Bytes{};
}

// The same entries again, written with ZIP64 records for every size and
// offset at or above `zip64_from`.
Bytes rewritten(const Bytes& zip, std::uint64_t zip64_from) {
  auto entries = zorb_parts::read_directory(zip);
  EXPECT_TRUE(entries.ok());
  std::vector<zorb_parts::EntrySize> plan;
  for (const auto& entry : *entries) plan.push_back({entry.name.size(), entry.content.size()});
  zorb_parts::VectorSink sink;
  zorb_parts::ArchiveWriter archive(sink, zip64_from);
  for (const auto& entry : *entries) {
    archive.begin_entry(entry.name, entry.content.size(), false);
    archive.append(entry.content);
    archive.end_entry();
  }
  EXPECT_TRUE(archive.finish().ok());
  EXPECT_EQ(sink.bytes.size(), *zorb_parts::archive_size(plan, zip64_from));
  return std::move(sink.bytes);
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

std::size_t find_signature(const Bytes& zip, std::uint32_t signature) {
  for (std::size_t at = zip.size() - 4; at > 0; --at)
    if (le32(zip, at) == signature) return at;
  return 0;
}

TEST(Zip64, BelowTheThresholdNothingChanges) {
  const Bytes zip = container_of(vector_capsule());
  EXPECT_EQ(rewritten(zip, zorb_parts::kZip64From), zip);
  EXPECT_EQ(find_signature(zip, 0x06064b50), 0u);
}

TEST(Zip64, SmallArchiveWithEveryRecordReadsTheSameEverywhere) {
  const std::string capsule = vector_capsule();
  const Bytes plain = container_of(capsule);
  // mimetype (18 bytes at offset 0) stays classic, so the container is still
  // recognised by its first bytes; every other entry has ZIP64 sizes or a
  // ZIP64 offset, and the directory ends with the ZIP64 records.
  const Bytes zip = rewritten(plain, 200);
  ASSERT_NE(zip, plain);
  EXPECT_TRUE(is_zorb_container(zip));
  EXPECT_NE(find_signature(zip, 0x06064b50), 0u);
  EXPECT_NE(find_signature(zip, 0x07064b50), 0u);

  auto extracted = extract_capsule_json(zip);
  ASSERT_TRUE(extracted.ok()) << extracted.error().display();
  EXPECT_EQ(*extracted, capsule);
  EXPECT_EQ(check_container(zip), std::vector<std::string>{});

  TempFolder dir;
  const fs::path file = dir.path() / "zip64.zorb";
  write_text(file, as_text(zip));
  const fs::path expected = dir.path() / "capsule.json";
  write_text(expected, capsule);
  if (!find_program("unzip").empty()) {
    const RunResult tested = run_program("unzip", {"-tq", file.string()});
    EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
    const RunResult listed = run_program("unzip", {"-Z1", file.string()});
    EXPECT_EQ(listed.out,
              "mimetype\ncapsule.json\nOPEN-ME.html\nREADME.txt\nspec/capsule-v1.md\nspec/hxp-v1.md\n"
              "spec/vectors/README.md\nspec/vectors/hxp-v2.json\nspec/zorb-v1.md\nmanifest.json\n");
  }
  // Python's reader checks every CRC, then gives back capsule.json whole.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "assert all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist())\n"
      "sys.stdout.buffer.write(z.read('capsule.json'))\n";
  const RunResult read = run_program("python3", {"-c", script, file.string()});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, capsule);
}

TEST(Zip64, HostileRecordsAreRefusedWithinTheData) {
  const Bytes good = rewritten(container_of(vector_capsule()), 200);
  const std::size_t locator = find_signature(good, 0x07064b50);
  const std::size_t record = find_signature(good, 0x06064b50);
  auto put64 = [](Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* what;
    std::size_t at;
    std::uint64_t value;
    const char* refusal;
  };
  const Case cases[] = {
      {"locator points past the data", locator + 8, ~std::uint64_t{0}, "zorb: bad ZIP64 end-of-central-directory record"},
      {"locator points at the directory", locator + 8, 0, "zorb: bad ZIP64 end-of-central-directory record"},
      {"more records than the data can hold", record + 32, std::uint64_t{1} << 40, "zorb: bad central directory header"},
      {"directory past the data", record + 48, std::uint64_t{1} << 62, "zorb: bad central directory header"},
  };
  // The classic end record sends every reader to the ZIP64 one for the count as well.
  const std::size_t end_record = good.size() - 22;
  Bytes marked = good;
  marked[end_record + 8] = marked[end_record + 9] = marked[end_record + 10] = marked[end_record + 11] = 0xFF;
  ASSERT_TRUE(extract_capsule_json(marked).ok());
  for (const Case& c : cases) {
    Bytes bad = marked;
    put64(bad, c.at, c.value);
    auto extracted = extract_capsule_json(bad);
    ASSERT_FALSE(extracted.ok()) << c.what;
    EXPECT_EQ(extracted.error().message, c.refusal) << c.what;
  }
  // The classic end record alone, its ZIP64 locator gone.
  Bytes no_locator = marked;
  no_locator[locator] = 0;
  EXPECT_EQ(extract_capsule_json(no_locator).error().message, "zorb: ZIP64 end-of-central-directory locator not found");
}

TEST(Zip64, PlannedSizesPastFourGibibytes) {
  // Only the plan: nothing of this size is written.
  const std::uint64_t five_gib = std::uint64_t{5} << 30;
  const std::vector<zorb_parts::EntrySize> plan = {{8, 18}, {12, 4000}, {11, five_gib}, {13, 300}};
  const std::uint64_t classic = 3 * 30 + 30 + 8 + 12 + 11 + 13 + 18 + 4000 + five_gib + 300;
  const std::uint64_t directory = 4 * 46 + 8 + 12 + 11 + 13;
  // payload: 20 bytes in its local header and 4 + 16 in the directory; the
  // entry after it: 4 + 8 for its offset; then the ZIP64 end record and locator.
  EXPECT_EQ(*zorb_parts::archive_size(plan), classic + 20 + directory + 20 + 12 + 22 + 56 + 20);
  EXPECT_EQ(zorb_parts::archive_size(std::vector<zorb_parts::EntrySize>{{70000, 1}}).error().message,
            "zorb: an entry name is longer than 65535 bytes");
}

}  // namespace
}  // namespace lateryn::test

namespace lateryn::test {
namespace {

// A capsule whose ciphertext is payload.bin, with the digest of `payload`.
std::string member_capsule(const Bytes& payload) {
  auto document = parse_json(vector_capsule());
  (*document)["payload"]["ciphertext"] = std::string(kPayloadReference);
  (*document)["payload"]["hash"] = sha256_tagged(payload);
  return write_pretty_json(*document);
}

Result<Bytes> streamed(const std::string& capsule, const Bytes& payload, std::uint64_t announced,
                       std::uint64_t zip64_from = 0xFFFFFFFF) {
  zorb_parts::VectorSink sink;
  StreamedContainer container(sink, announced, zip64_from);
  // In uneven pieces, as a reader of a file hands them over.
  for (std::size_t at = 0; at < payload.size(); at += 7777) {
    container.append_payload(std::span(payload).subspan(at, std::min<std::size_t>(7777, payload.size() - at)));
  }
  ContainerOptions options;
  options.capsule_json = capsule;
  if (Status done = container.finish(options); !done) return std::move(done).error();
  return std::move(sink.bytes);
}

TEST(PayloadMember, TravelsAfterTheMimetypeAndIsListedWithPayloadHash) {
  Bytes payload(300'000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  const std::string capsule = member_capsule(payload);
  for (const std::uint64_t zip64_from : {std::uint64_t{0xFFFFFFFF}, std::uint64_t{200}}) {
    auto zip = streamed(capsule, payload, payload.size(), zip64_from);
    ASSERT_TRUE(zip.ok()) << zip.error().display();
    EXPECT_TRUE(is_zorb_container(*zip));
    auto entries = zorb_parts::read_directory(*zip);
    ASSERT_TRUE(entries.ok());
    std::vector<std::string> names;
    for (const auto& entry : *entries) names.emplace_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"mimetype", "payload.bin", "capsule.json", "OPEN-ME.html", "README.txt",
                                               "spec/capsule-v1.md", "spec/hxp-v1.md", "spec/vectors/README.md",
                                               "spec/vectors/hxp-v2.json", "spec/vectors/payload-bin.json",
                                               "spec/zorb-v1.md", "spec/zorb-v2.md", "manifest.json"}));
    const auto manifest = (*entries)[names.size() - 1].content;
    EXPECT_TRUE(as_text(manifest).starts_with("{\n  \"zorb\": 2,\n  \"page\": {\n    \"template\": " +
                                              std::to_string(LATERYN_PAGE_TEMPLATE) + ",\n    \"sha256\": \"" +
                                              sha256_tagged(as_bytes(opener_template())) + "\"\n  },\n"))
        << as_text(manifest);
    EXPECT_EQ(Bytes((*entries)[1].content.begin(), (*entries)[1].content.end()), payload);
    EXPECT_EQ(*extract_capsule_json(*zip), capsule);
    EXPECT_EQ(check_container(*zip), std::vector<std::string>{});

    TempFolder dir;
    const fs::path file = dir.path() / "member.zorb";
    write_text(file, as_text(*zip));
    const std::string script =
        "import sys, zipfile, hashlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "print('sha256:' + hashlib.sha256(z.read('payload.bin')).hexdigest())\n";
    const RunResult read = run_program("python3", {"-c", script, file.string()});
    EXPECT_EQ(read.out, sha256_tagged(payload) + "\n") << zip64_from << read.err;
  }
}

// A container in memory that counts what is read of it, and can fail.
class CountingSource final : public ContainerSource {
 public:
  explicit CountingSource(const Bytes& data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (fail_) return false;
    bytes_read += into.size();
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return true;
  }
  std::uint64_t bytes_read = 0;
  bool fail_ = false;

 private:
  const Bytes& data_;
};

TEST(PayloadMember, ReadingTheDocumentLeavesThePayloadUnread) {
  const Bytes payload(4 << 20, 0x33);
  const std::string capsule = member_capsule(payload);
  const Bytes zip = *streamed(capsule, payload, payload.size());
  CountingSource source(zip);
  auto members = read_container_members(source);
  ASSERT_TRUE(members.ok());
  EXPECT_EQ((*members)[1].name, "payload.bin");
  EXPECT_EQ((*members)[1].size, payload.size());
  EXPECT_EQ(*extract_capsule_json(source), capsule);
  // The end of the file, the directory's records and capsule.json: a few
  // tens of kilobytes, nothing of the 4 MiB payload.
  EXPECT_LT(source.bytes_read, 2 * (capsule.size() + 70'000));
  source.fail_ = true;
  EXPECT_EQ(extract_capsule_json(source).error().message, "zorb: the container could not be read");
}

TEST(PayloadMember, Refusals) {
  const Bytes payload(1000, 0x5a);
  EXPECT_EQ(streamed(member_capsule(payload), payload, 999).error().message, "zorb: archive size was planned wrongly");
  EXPECT_EQ(streamed(vector_capsule(), payload, 1000).error().message,
            "zorb: payload.ciphertext must be \"zorb://payload.bin\" when the ciphertext travels as payload.bin");
  // An inline container is never asked to carry a member reference.
  ContainerOptions options;
  const std::string capsule = member_capsule(payload);
  options.capsule_json = capsule;
  EXPECT_EQ(build_container(options).error().message,
            "zorb: ciphertext is stored by reference — the container needs inline bytes");
}

}  // namespace
}  // namespace lateryn::test
