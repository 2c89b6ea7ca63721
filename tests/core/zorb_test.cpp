#include "lateryn/zorb/container.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "lateryn/zorb/assets.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kQuicknet(quicknet::kChainHash);

// A document that passes the writer's checks; shaped like a sealed capsule.
JsonValue sample_document() {
  // The pinned digests of the golden containers cover this document's text as well, so a changed
  // value here alters them even though the check on the embedded assets still passes. The
  // ciphertext is 48 hex digits, 24 whole bytes, and no string contains a "<", which lets some
  // tests compare the page with the capsule text unescaped.
  JsonValue doc;
  doc["v"] = JsonValue::from_unsigned(2);
  doc["kind"] = "lateryn.capsule";
  doc["alg"]["sym"] = "AES-256-GCM";
  doc["alg"]["kdf"] = "argon2id";
  doc["alg"]["kdfParams"]["m"] = JsonValue::from_unsigned(65536);
  doc["alg"]["kdfParams"]["t"] = JsonValue::from_unsigned(3);
  doc["alg"]["kdfParams"]["p"] = JsonValue::from_unsigned(1);
  doc["alg"]["kdfParams"]["dkLen"] = JsonValue::from_unsigned(32);
  doc["alg"]["combine"] = "HKDF-SHA256";
  doc["salt"] = "000102030405060708090a0b0c0d0e0f";
  doc["payload"]["iv"] = "0c0d0e0f1011121314151617";
  doc["payload"]["ciphertext"] = "9f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778";
  doc["payload"]["hash"] = "sha256:" + std::string(64, 'a');
  doc["unlock"]["at"] = "2031-03-04T05:06:07Z";
  doc["unlock"]["policy"] = "anyOf";
  JsonValue lock;
  lock["id"] = "drand-quicknet";
  lock["type"] = "drand";
  lock["chainHash"] = kQuicknet;
  lock["round"] = JsonValue::from_unsigned(79187934);
  lock["tl"] = "-----BEGIN AGE ENCRYPTED FILE-----\r\nYWdl\r\n-----END AGE ENCRYPTED FILE-----\r\n";
  // The writer accepts exactly one lock, so the array holds one; tests that need none or two
  // change it through the callback of sample_capsule.
  doc["unlock"]["beacons"] = JsonValue::Array{lock};
  doc["storage"] = JsonValue::Array{};
  doc["proofs"] = JsonValue::Array{};
  return doc;
}

// The callback runs on the document before it is serialised, so a test alters members by name and
// never edits JSON text. An empty std::function converts to false, which is how the default
// argument means "no change".
std::string sample_capsule(const std::function<void(JsonValue&)>& change = {}) {
  JsonValue doc = sample_document();
  if (change) change(doc);
  return write_pretty_json(doc);
}

// Returns a reference into the document, so assigning through it changes the capsule. The beacons
// member must still be a non-empty array: a change that replaces it cannot use this afterwards.
JsonValue& first_lock(JsonValue& doc) { return doc["unlock"]["beacons"].as_array()->front(); }

void erase(JsonValue& object, std::string_view key) { object.as_object()->erase(std::string(key)); }

// A failed build is recorded as a test failure and yields an empty vector, so the calling test
// goes on. The streamed text is evaluated only when the expectation fails, which is why error() is
// not reached on a successful result.
Bytes build_ok(const ContainerOptions& options) {
  auto built = build_container(options);
  EXPECT_TRUE(built.ok()) << built.error().display();
  return built.ok() ? std::move(built).value() : Bytes{};
}

// A successful build gives the marker "<built>", which no writer message equals. One string
// comparison can then expect either a particular refusal or success.
std::string build_error(const ContainerOptions& options) {
  auto built = build_container(options);
  return built.ok() ? "<built>" : built.error().message;
}

// Shorthand for a build with every option but the capsule text left at its default.
std::string build_error(std::string_view capsule) {
  ContainerOptions options;
  options.capsule_json = capsule;
  return build_error(options);
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// ZIP stores its integers least significant byte first. The top byte is widened before the shift
// because a byte of 0x80 or more shifted by 24 does not fit a signed int. Nothing checks the
// range, so at + 3 must lie inside the vector.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Overwrites four bytes in place, lowest first: 0xFFFFFFF0 is stored as F0 FF FF FF. The vector is
// never grown, so patching a header field leaves the other offsets of the archive valid.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A test-side walk over a stored archive: entry names and contents in order,
// read from the local headers (no data descriptors, nothing compressed).
std::vector<std::pair<std::string, std::string>> stored_entries(const Bytes& zip) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t at = 0;
  // A local header has 30 fixed bytes before the name. The walk ends at the first position without
  // the local header signature, which in an intact archive is the start of the central directory,
  // so the end record is not needed here.
  while (at + 30 <= zip.size() && le32(zip, at) == 0x04034b50) {
    const std::size_t name_length = le16(zip, at + 26);
    // Offset 18 is the compressed size, which equals the content length because the entry is
    // stored. The extra field length at offset 28 is not read, so the walk fits archives whose
    // local headers carry no extra field.
    const std::size_t size = le32(zip, at + 18);
    const auto* p = reinterpret_cast<const char*>(zip.data()) + at + 30;
    entries.emplace_back(std::string(p, name_length), std::string(p + name_length, size));
    // For an entry "a" holding "hi" the step is 30 + 1 + 2 = 33 bytes, which is where the next
    // local header begins.
    at += 30 + name_length + size;
  }
  return entries;
}

// Returns the first entry of that name. A missing one is recorded as a failure and read as empty
// text, so the caller's own comparison still runs.
std::string entry(const Bytes& zip, std::string_view name) {
  for (auto& [n, content] : stored_entries(zip)) {
    if (n == name) return content;
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

std::vector<std::string> entry_names(const Bytes& zip) {
  std::vector<std::string> names;
  for (auto& e : stored_entries(zip)) names.push_back(e.first);
  return names;
}

// Offsets of the central directory records, in order.
std::vector<std::size_t> central_records(const Bytes& zip) {
  // Takes the last 22 bytes as the end record, which holds only for an archive without a comment.
  // Offset 10 of it is the entry count and offset 16 the start of the directory.
  const std::size_t end = zip.size() - 22;
  std::vector<std::size_t> records;
  std::size_t at = le32(zip, end + 16);
  for (int i = 0; i < le16(zip, end + 10); ++i) {
    records.push_back(at);
    // A directory record is 46 fixed bytes followed by name, extra field and comment, and each of
    // the three lengths has to be added to reach the next record.
    at += 46 + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32);
  }
  return records;
}

// The search resumes one character after each hit, so overlapping occurrences count separately;
// with "aa", the text "aaa" gives 2.
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The stream is flushed and closed when it goes out of scope, so the file is complete on return
// and an external program can read it straight away.
void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Binary mode keeps line endings as they are, which the digest comparisons depend on. A file that
// cannot be opened reads as empty bytes and not as an error.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// What unzip prints, with its exit status and complaints when it fails.
std::string unzip(const std::vector<std::string>& args) {
  // Status and error text are appended only on a non-zero exit, so a test that expects exact
  // output, or none, fails with the tool's complaint in its message.
  const RunResult run = run_program("unzip", args);
  std::string output = run.out;
  if (run.exit_code != 0) output += "\n<exit status " + std::to_string(run.exit_code) + ">\n" + run.err;
  return output;
}

// ------------------------------------------------------------------ writer

// The exact bytes of two containers, pinned by digest, so that a change in
// how the writer lays out its output cannot change a single byte unnoticed.
// The digests also cover the embedded assets; when those change on purpose
// the first check says so, and the pinned digests are recomputed.
TEST(ZorbWriter, GoldenContainers) {
  Sha256Hasher assets;
  assets.update(as_bytes(opener_template()));
  assets.update(as_bytes(readme_template()));
  for (const BuiltinDocument& d : builtin_spec_documents()) {
    assets.update(as_bytes(d.name));
    assets.update(d.content);
  }
  ASSERT_EQ(to_hex(assets.finish()), "54577f56cb9b9a249fb578c13706c6b4d00cd71c638ba49de514eba8eadaa309")
      << "the opener page, the README or the built-in documents changed: recompute the digests of this test";

  // Everything the escapes treat specially, placeholder-like text included.
  const std::string capsule = sample_capsule([](JsonValue& d) {
    d["note"] = "a</SCRIPT>b</script c</ScRiPt>\xc3\xa9 \"quoted\" back\\slash \x01\t\r\n \xe2\x80\x94 "
                "{{LATERYN_TITLE}} {{LATERYN_ </script";
    d["payload"]["ciphertext"] = std::string(4096, 'f') + "00";
  });
  ContainerOptions plain;
  plain.capsule_json = capsule;
  EXPECT_EQ(sha256_tagged(build_ok(plain)), "sha256:67b3e4ce4c9e2e80e1f95b14c13410f4d6366353d1858e80208c571498e45f8b");

  ContainerOptions full;
  full.capsule_json = capsule;
  full.title = "<b>Q&A</b> \"{{LATERYN_ROUND}}\" \xc3\xa9";
  full.embedded_beacon = EmbeddedBeacon{79187934, std::string(96, 'a'), std::string(64, 'b')};
  full.extra_pointers = {"  - one more", "  - and </script> another"};
  full.spec_documents = std::vector<SpecDocument>{{"b.md", bytes_of("second")}, {"a.md", bytes_of("first")}};
  EXPECT_EQ(sha256_tagged(build_ok(full)), "sha256:2022c9c18a1149f9f596fe8479b29c0570b9084436d6b594c445bb01dbca03b1");
}

TEST(ZorbWriter, StoredZipMatchesTheFormatByteForByte) {
  // Built from the ZIP tables with an independent packer; "unzip -t" accepts it.
  const std::string expected_hex =
      "504b03040a000000000000002100ac2a93d80200000002000000010000006168"
      "69504b03040a0000000000000021000000000000000000000000000500000065"
      "6d707479504b010214000a000000000000002100ac2a93d80200000002000000"
      "01000000000000000000000000000000000061504b010214000a000000000000"
      "0021000000000000000000000000000500000000000000000000000000210000"
      "00656d707479504b0506000000000200020062000000440000000000";
  // The numbers can be checked by hand. "a" takes 30 + 1 + 2 = 33 bytes, so the second local
  // header is at 0x21; "empty" takes 30 + 5 + 0 = 35, so the directory starts at 68 = 0x44. Its
  // records are 47 and 51 bytes, together 98 = 0x62. The bytes 2100 in the date field are the DOS
  // form of 1 January 1980, a fixed value that keeps the output independent of the clock.
  const std::string hi = "hi";
  const ZipEntry entries[] = {{"a", as_bytes(hi)}, {"empty", {}}};
  auto zip = write_stored_zip(entries);
  ASSERT_TRUE(zip.ok());
  EXPECT_EQ(to_hex(*zip), expected_hex);
  EXPECT_EQ(zip->capacity(), zip->size()) << "the archive is allocated once, at its exact size";
}

TEST(ZorbWriter, ContainerIsDeterministicAndReadableByUnzip) {
  // The external tool is the point of this test, so without it the test is skipped and not failed.
  if (find_program("unzip").empty()) GTEST_SKIP() << "unzip is not installed";
  const std::string capsule = sample_capsule();
  ContainerOptions options;
  options.capsule_json = capsule;
  const Bytes zip = build_ok(options);
  EXPECT_EQ(build_ok(options), zip);
  ASSERT_TRUE(is_zorb_container(zip));

  TempFolder dir;
  const fs::path file = dir.path() / "c.zorb";
  write_file(file, zip);
  EXPECT_NE(unzip({"-tq", file.string()}).find("No errors detected"), std::string::npos);
  // The listing shows archive order, in which mimetype comes first and manifest.json last. The
  // manifest can only be written once the digests of the others are known.
  EXPECT_EQ(unzip({"-Z1", file.string()}),
            "mimetype\ncapsule.json\nOPEN-ME.html\nREADME.txt\nspec/capsule-v1.md\nspec/hxp-v1.md\n"
            "spec/vectors/README.md\nspec/vectors/hxp-v2.json\nspec/zorb-v1.md\nmanifest.json\n");

  // Unpack with the real tool and check every manifest digest against the files it wrote.
  const fs::path out = dir.path() / "out";
  EXPECT_EQ(unzip({"-q", file.string(), "-d", out.string()}), "");
  EXPECT_EQ(read_file(out / "capsule.json"), bytes_of(capsule));
  EXPECT_EQ(read_file(out / "mimetype"), bytes_of("application/x-zorb"));
  auto manifest = parse_json(as_text(read_file(out / "manifest.json")));
  ASSERT_TRUE(manifest.ok());
  // Iteration follows the keys' byte order, not archive order, so upper-case names come first in
  // the expected list. It has nine names for ten entries because the manifest does not list
  // itself.
  const JsonValue::Object& listed = *manifest->find("entries")->as_object();
  std::vector<std::string> names;
  for (const auto& [name, digest] : listed) {
    names.push_back(name);
    EXPECT_EQ(*digest.as_string(), sha256_tagged(read_file(out / name))) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"OPEN-ME.html", "README.txt", "capsule.json", "mimetype",
                                             "spec/capsule-v1.md", "spec/hxp-v1.md", "spec/vectors/README.md",
                                             "spec/vectors/hxp-v2.json", "spec/zorb-v1.md"}));

  auto extracted = extract_capsule_json(zip);
  ASSERT_TRUE(extracted.ok()) << extracted.error().display();
  EXPECT_EQ(*extracted, capsule);
}

// A sink that sees the container the way a file does: appended pieces, and
// rewrites that may only touch bytes it already holds.
struct FileLikeSink final : ContainerSink {
  // The counter goes up before the comparison, so the first call is number 1 and a fail_at_write
  // of 0 means that no call fails. A refused call is counted but stores nothing.
  bool write(std::span<const std::uint8_t> data) override {
    ++writes;
    if (fail_at_write == writes) return false;
    bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
  }
  // The vector is never extended here. A rewrite is meant for header fields whose values were
  // unknown when their bytes were first handed over, so the range it touches has to be present
  // already.
  bool rewrite(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    ++rewrites;
    EXPECT_LE(offset + data.size(), bytes.size()) << "a rewrite past the bytes written so far";
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  Bytes bytes;
  int writes = 0;
  int rewrites = 0;
  int fail_at_write = 0;
};

TEST(ZorbWriter, LargeContainerStreamsToASinkWithCorrectChecksums) {
  // Entries far larger than the writer's buffer: their headers are completed
  // after their first bytes have left it.
  const std::string capsule =
      sample_capsule([](JsonValue& d) { d["payload"]["ciphertext"] = std::string(1 << 20, 'e'); });
  // The ciphertext alone is 1,048,576 characters and appears in capsule.json and again in the
  // page, so more than 2 MiB pass through the sink.
  ContainerOptions options;
  options.capsule_json = capsule;
  FileLikeSink sink;
  auto built = build_container(options, sink);
  ASSERT_TRUE(built.ok()) << built.error().display();
  EXPECT_GT(sink.writes, 8);
  EXPECT_GE(sink.rewrites, 2) << "capsule.json and OPEN-ME.html are rewritten through the sink";
  // The overload that returns a vector and the one that writes to a sink have to agree byte for
  // byte, including the headers that were patched after they had left the buffer.
  EXPECT_EQ(sink.bytes, build_ok(options));

  const Bytes& zip = sink.bytes;
  const auto records = central_records(zip);
  const auto entries = stored_entries(zip);
  ASSERT_EQ(records.size(), entries.size());
  // Follows the offset of each local header by the same step as stored_entries. Each checksum is
  // stored twice, at offset 14 of the local header and offset 16 of the directory record, and both
  // copies are compared with one computed here by zlib.
  std::size_t local = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& content = entries[i].second;
    const auto crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
    EXPECT_EQ(le32(zip, local + 14), crc) << entries[i].first;
    EXPECT_EQ(le32(zip, records[i] + 16), crc) << entries[i].first;
    local += 30 + entries[i].first.size() + content.size();
  }
  EXPECT_EQ(entry(zip, "capsule.json"), capsule);
}

TEST(ZorbWriter, SinkFailureStopsTheBuild) {
  const std::string capsule =
      sample_capsule([](JsonValue& d) { d["payload"]["ciphertext"] = std::string(1 << 20, 'e'); });
  ContainerOptions options;
  options.capsule_json = capsule;
  FileLikeSink sink;
  // The first write succeeds and the second is refused. A count of exactly 2 at the end shows that
  // the error came back at once and that no later piece was offered.
  sink.fail_at_write = 2;
  EXPECT_FALSE(build_container(options, sink).ok());
  EXPECT_EQ(sink.writes, 2) << "nothing is handed over after the sink has failed";
}

TEST(ZorbWriter, ParsedDocumentGivesTheSameContainerAndRefusals) {
  // Builds once from the text alone and once with the already parsed document beside the same
  // text, then compares the bytes or the whole error. The ASSERT macros return from the lambda
  // only, so one failing capsule does not keep the later ones from running.
  const auto same_outcome = [](const std::string& capsule) {
    SCOPED_TRACE(capsule.substr(0, 60));
    auto document = parse_json(capsule);
    ASSERT_TRUE(document.ok());
    ContainerOptions text;
    text.capsule_json = capsule;
    ContainerOptions parsed = text;
    // Only a pointer is handed over, so the parsed document has to outlive both builds; it does,
    // being a local of the same call.
    parsed.capsule_document = &*document;
    auto from_text = build_container(text);
    auto from_parsed = build_container(parsed);
    ASSERT_EQ(from_text.ok(), from_parsed.ok());
    if (from_text.ok()) {
      EXPECT_EQ(*from_text, *from_parsed);
    } else {
      EXPECT_EQ(from_text.error(), from_parsed.error());
    }
  };
  // One capsule that builds, then three that are refused at different checks: ciphertext that is
  // not hex, the policy, and the missing round.
  same_outcome(sample_capsule());
  same_outcome(sample_capsule([](JsonValue& d) { d["payload"]["ciphertext"] = "xyz"; }));
  same_outcome(sample_capsule([](JsonValue& d) { d["unlock"]["policy"] = "allOf"; }));
  same_outcome(sample_capsule([](JsonValue& d) { erase(first_lock(d), "round"); }));
}

TEST(ZorbWriter, ManifestLayoutAndOrder) {
  const std::string capsule = sample_capsule();
  ContainerOptions options;
  options.capsule_json = capsule;
  options.spec_documents = std::vector<SpecDocument>{{"b.md", bytes_of("b one")},
                                                     {"a.md", bytes_of("a")},
                                                     {"B.md", bytes_of("upper")},
                                                     {"b.md", bytes_of("b two")}};
  const Bytes zip = build_ok(options);
  // Stable byte-order sort: "B" before "a", and the two "b.md" keep their order.
  EXPECT_EQ(entry_names(zip),
            (std::vector<std::string>{"mimetype", "capsule.json", "OPEN-ME.html", "README.txt", "spec/B.md",
                                      "spec/a.md", "spec/b.md", "spec/b.md", "manifest.json"}));
  const auto entries = stored_entries(zip);
  EXPECT_EQ(entries[6].second, "b one");
  EXPECT_EQ(entries[7].second, "b two");

  auto digest = [&](std::size_t i) { return sha256_tagged(as_bytes(entries[i].second)); };
  const std::string expected = "{\n  \"zorb\": 1,\n"
                               "  \"page\": {\n"
                               "    \"template\": " + std::to_string(LATERYN_PAGE_TEMPLATE) + ",\n"
                               "    \"sha256\": \"" + sha256_tagged(as_bytes(opener_template())) + "\"\n"
                               "  },\n"
                               "  \"entries\": {\n"
                               "    \"OPEN-ME.html\": \"" + digest(2) + "\",\n"
                               "    \"README.txt\": \"" + digest(3) + "\",\n"
                               "    \"capsule.json\": \"" + digest(1) + "\",\n"
                               "    \"mimetype\": \"" + digest(0) + "\",\n"
                               "    \"spec/B.md\": \"" + digest(4) + "\",\n"
                               "    \"spec/a.md\": \"" + digest(5) + "\",\n"
                               "    \"spec/b.md\": \"" + digest(6) + "\",\n"
                               "    \"spec/b.md\": \"" + digest(7) + "\"\n"
                               "  }\n}\n";
  EXPECT_EQ(entries[8].second, expected);
}

// The manifest names the template the page was filled from by its number
// and the digest of its unfilled bytes; both stay the same for every
// capsule, and the page itself shows the number.
TEST(ZorbWriter, ManifestNamesThePageTemplate) {
  ASSERT_EQ(page_template_number(opener_template()), std::uint64_t{LATERYN_PAGE_TEMPLATE});
  const std::string template_digest = sha256_tagged(as_bytes(opener_template()));
  const std::string titled = sample_capsule();
  const std::string other = sample_capsule([](JsonValue& d) { d["unlock"]["at"] = "2040-01-01T00:00:00Z"; });
  ContainerOptions first;
  first.capsule_json = titled;
  first.title = "Letters";
  ContainerOptions second;
  second.capsule_json = other;
  second.embedded_beacon = EmbeddedBeacon{79187934, std::string(96, 'a'), std::string(64, 'b')};
  for (const ContainerOptions* options : {&first, &second}) {
    const Bytes zip = build_ok(*options);
    const JsonValue manifest = parse_json(entry(zip, "manifest.json")).value();
    const JsonValue* page = manifest.find("page");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->as_object()->size(), 2u);
    EXPECT_EQ(page->find("template")->as_unsigned(), std::uint64_t{LATERYN_PAGE_TEMPLATE});
    EXPECT_EQ(*page->find("sha256")->as_string(), template_digest);
    EXPECT_EQ(page_template_number(entry(zip, "OPEN-ME.html")), std::uint64_t{LATERYN_PAGE_TEMPLATE});
    EXPECT_EQ(check_container(zip), std::vector<std::string>{});
  }
}

TEST(ZorbWriter, ReadmeNamesTheRelease) {
  ContainerOptions options;
  const std::string capsule = sample_capsule();
  options.capsule_json = capsule;
  const std::string readme = entry(build_ok(options), "README.txt");
  EXPECT_NE(readme.find("written by Lateryn Desktop " LATERYN_PROJECT_VERSION " and conforms\n"), std::string::npos);
  EXPECT_EQ(readme.find('@'), std::string::npos);
}

TEST(ZorbWriter, ChecksRunInOrderWithTheirMessages) {
  using Change = std::function<void(JsonValue&)>;
  // Each case makes its change to a fresh sample, so only the checks it names can refuse it. A
  // member of the wrong type often shares the message of a missing one: a round of -1 or 5.0 is
  // reported as missing, and a "v" of 2.0 is refused although it equals 2 as a number.
  struct Case {
    const char* what;
    Change change;
    const char* message;
  };
  const char* kVersion = "zorb: expected a HXP v2 capsule (\"v\":2,\"kind\":\"lateryn.capsule\")";
  const char* kByReference = "zorb: ciphertext is stored by reference — the container needs inline bytes";
  const Case cases[] = {
      {"v 2.0", [](JsonValue& d) { d["v"] = JsonValue::from_float(2.0); }, kVersion},
      {"v \"2\"", [](JsonValue& d) { d["v"] = "2"; }, kVersion},
      {"no v", [](JsonValue& d) { erase(d, "v"); }, kVersion},
      {"kind", [](JsonValue& d) { d["kind"] = "lateryn.Capsule"; }, kVersion},
      {"no unlock", [](JsonValue& d) { erase(d, "unlock"); }, "zorb: capsule has no unlock"},
      {"unlock not object", [](JsonValue& d) { d["unlock"] = "soon"; }, "zorb: unlock.beacons missing"},
      {"beacons object", [](JsonValue& d) { d["unlock"]["beacons"] = JsonValue::Object{}; },
       "zorb: unlock.beacons missing"},
      {"no beacons", [](JsonValue& d) { d["unlock"]["beacons"] = JsonValue::Array{}; },
       "zorb: exactly one beacon lock supported (got 0)"},
      {"two beacons",
       [](JsonValue& d) { d["unlock"]["beacons"].as_array()->push_back(first_lock(d)); },
       "zorb: exactly one beacon lock supported (got 2)"},
      {"lock not object", [](JsonValue& d) { first_lock(d) = "drand"; },
       "zorb: only the drand beacon type is supported"},
      {"no type", [](JsonValue& d) { erase(first_lock(d), "type"); },
       "zorb: only the drand beacon type is supported"},
      {"allOf", [](JsonValue& d) { d["unlock"]["policy"] = "allOf"; }, "zorb: only the anyOf policy is supported"},
      {"ciphertext number", [](JsonValue& d) { d["payload"]["ciphertext"] = JsonValue::from_unsigned(12); },
       "zorb: payload.ciphertext missing"},
      {"no payload", [](JsonValue& d) { erase(d, "payload"); }, "zorb: payload.ciphertext missing"},
      {"empty ciphertext", [](JsonValue& d) { d["payload"]["ciphertext"] = ""; }, kByReference},
      {"reference", [](JsonValue& d) { d["payload"]["ciphertext"] = "ar://abc"; }, kByReference},
      {"non-hex", [](JsonValue& d) { d["payload"]["ciphertext"] = "00g0"; }, kByReference},
      {"no unlock.at", [](JsonValue& d) { erase(d["unlock"], "at"); }, "zorb: unlock.at missing"},
      {"unlock.at number", [](JsonValue& d) { d["unlock"]["at"] = JsonValue::from_unsigned(1); },
       "zorb: unlock.at missing"},
      {"no round", [](JsonValue& d) { erase(first_lock(d), "round"); }, "zorb: beacon round missing"},
      {"negative round", [](JsonValue& d) { first_lock(d)["round"] = JsonValue::from_signed(-1); },
       "zorb: beacon round missing"},
      {"fractional round", [](JsonValue& d) { first_lock(d)["round"] = JsonValue::from_float(5.0); },
       "zorb: beacon round missing"},
      {"no id", [](JsonValue& d) { erase(first_lock(d), "id"); }, "zorb: beacon id missing"},
      {"id number", [](JsonValue& d) { first_lock(d)["id"] = JsonValue::from_unsigned(7); },
       "zorb: beacon id missing"},
      // Order: the policy is checked before the ciphertext, the ciphertext before unlock.at.
      {"allOf and empty ciphertext",
       [](JsonValue& d) {
         // Both defects are present, so the message shows which check comes first.
         d["unlock"]["policy"] = "allOf";
         d["payload"]["ciphertext"] = "";
       },
       "zorb: only the anyOf policy is supported"},
      {"reference and no unlock.at",
       [](JsonValue& d) {
         d["payload"]["ciphertext"] = "ar://x";
         erase(d["unlock"], "at");
       },
       kByReference},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error(sample_capsule(c.change)), c.message) << c.what;

  // Round zero is a non-negative integer; the writer leaves validity to the capsule parser.
  const std::string round_zero = sample_capsule([](JsonValue& d) { first_lock(d)["round"] = JsonValue::from_unsigned(0); });
  EXPECT_EQ(build_error(round_zero), "<built>");
}

TEST(ZorbWriter, RefusesTextThatIsNotOneJsonValue) {
  // Covers empty input, an unfinished object, and a complete value followed by more text. The
  // writer passes on the parser's own description, so the expected message is put together from a
  // direct parse and does not repeat its wording.
  for (const char* text : {"", "{", "{} x", "{\"v\":2}\n\n{}"}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(build_error(text), "zorb: capsule_json is not valid JSON: " + parsed.error().display()) << text;
  }
  // An array is valid JSON, so it gets past the parser and fails at the version check instead.
  EXPECT_EQ(build_error("[]"), "zorb: expected a HXP v2 capsule (\"v\":2,\"kind\":\"lateryn.capsule\")");
  // Trailing whitespace is fine; the text is still copied unchanged.
  const std::string padded = sample_capsule() + " \t\r\n";
  ContainerOptions options;
  options.capsule_json = padded;
  EXPECT_EQ(entry(build_ok(options), "capsule.json"), padded);
}

TEST(ZorbWriter, InlineCeilingCountsWholeBytesOfHex) {
  // The ciphertext is the last member written, so the digit count can be trimmed
  // in place. With "at" renamed the build stops right after the ceiling check,
  // which keeps this test at one 50 MB text instead of 160 MB containers.
  std::string text = R"({"v":2,"kind":"lateryn.capsule","unlock":{"xt":"2031-03-04T05:06:07Z","policy":"anyOf",)"
                     R"("beacons":[{"type":"drand","id":"q","round":1}]},"payload":{"ciphertext":")";
  // Remembers where the digits begin, so that single digits can be removed later without building
  // the text again.
  const std::size_t digits_at = text.size();
  // 52,428,802 digits are 26,214,401 bytes, one more than 25 × 1,048,576 = 26,214,400, the largest
  // size that passes.
  text.append(52'428'802, 'a');
  text += "\"}}";
  const std::string ceiling = "zorb: ciphertext exceeds the 25 MB inline ceiling — it travels as payload.bin";
  EXPECT_EQ(build_error(text), ceiling);
  text.erase(digits_at, 1);  // 52,428,801 digits: 26,214,400 whole bytes
  EXPECT_EQ(build_error(text), "zorb: unlock.at missing");
  text.erase(digits_at, 1);  // 52,428,800 digits: exactly the ceiling
  EXPECT_EQ(build_error(text), "zorb: unlock.at missing");
}

// The page the writer should produce: the embedded template with these values.
std::string expected_page(std::string_view title, std::string_view capsule, std::string_view config) {
  // Values go in exactly as given, so a caller whose title or capsule contains characters the
  // writer escapes must pass them already escaped. Date and round repeat those of sample_document.
  const Placeholder table[] = {
      {"{{LATERYN_TITLE}}", title},
      {"{{LATERYN_OPEN_DATE}}", "2031-03-04T05:06:07Z"},
      {"{{LATERYN_ROUND}}", "79187934"},
      {"{{LATERYN_CAPSULE_JSON}}", capsule},
      {"{{LATERYN_CONFIG_JSON}}", config},
  };
  auto page = fill_template(opener_template(), table);
  // A template error becomes a text that no real page equals, so the caller's comparison fails and
  // shows it.
  return page.ok() ? *page : "<template error>";
}

// The beacon argument is inserted as raw JSON: either the word null or a complete object. Key
// order and the absence of spaces matter, because the result is compared as text inside the page.
std::string expected_config(std::string_view beacon) {
  std::string config = "{\"openDateIso\":\"2031-03-04T05:06:07Z\",\"round\":79187934,\"beaconId\":\"drand-quicknet\","
                       "\"embeddedBeacon\":";
  config += beacon;
  config += "}";
  return config;
}

TEST(ZorbWriter, OpenerPageCarriesTheCapsuleAndConfiguration) {
  const std::string capsule = sample_capsule();
  ContainerOptions options;
  options.capsule_json = capsule;
  const Bytes zip = build_ok(options);
  const std::string page = entry(zip, "OPEN-ME.html");
  EXPECT_EQ(page, expected_page("Time Capsule", capsule, expected_config("null")));
  EXPECT_NE(page.find("<meta name=\"lateryn-opener-template\" content=\"1\">"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"lateryn-page-template\" content=\"" + std::to_string(LATERYN_PAGE_TEMPLATE) + "\">"),
            std::string::npos);
  EXPECT_EQ(page.find("{{LATERYN_"), std::string::npos);
  EXPECT_EQ(count(page, "79187934"), 7u) << "five placeholders, the config's round and the capsule block";
  for (const auto& name : entry_names(zip)) EXPECT_NE(name, "beacon.json");
}

TEST(ZorbWriter, TitleIsEscapedForThePageOnly) {
  const std::string capsule = sample_capsule();
  ContainerOptions options;
  options.capsule_json = capsule;
  options.title = "Q&A <2025>";
  Bytes zip = build_ok(options);
  std::string page = entry(zip, "OPEN-ME.html");
  // The template shows the title in two places and both must be escaped. README.txt is plain text,
  // so the title appears there as it was given.
  EXPECT_EQ(count(page, "Q&amp;A &lt;2025&gt;"), 2u);
  EXPECT_EQ(page.find("Q&A <2025>"), std::string::npos);
  EXPECT_NE(entry(zip, "README.txt").find("\n\nCapsule:      Q&A <2025>\nUnlock date:  2031-03-04T05:06:07Z (UTC)\n"),
            std::string::npos);

  // No title: the page's default, and the README's first data line is the unlock date.
  options.title.reset();
  const std::string readme = entry(build_ok(options), "README.txt");
  std::istringstream lines(readme);
  std::string line;
  // After five reads the variable holds the fifth line, which is where the first data row stands
  // once the Capsule row is left out altogether.
  for (int i = 0; i < 5; ++i) std::getline(lines, line);
  EXPECT_EQ(line, "Unlock date:  2031-03-04T05:06:07Z (UTC)");
  EXPECT_EQ(readme.find("Capsule:"), std::string::npos);

  // An empty title stays empty.
  options.title = "";
  zip = build_ok(options);
  EXPECT_EQ(entry(zip, "OPEN-ME.html"), expected_page("", capsule, expected_config("null")));
  EXPECT_NE(entry(zip, "README.txt").find("\nCapsule:      \nUnlock date:"), std::string::npos);

  // The apostrophe is left alone, and an existing entity is escaped again, "&amp;" becoming
  // "&amp;amp;". Escaping is therefore not repeatable and has to be applied exactly once to the
  // raw title.
  EXPECT_EQ(html_escape("a&b<c>d\"e'f &amp;"), "a&amp;b&lt;c&gt;d&quot;e'f &amp;amp;");
}

// The body of the page's script block that opens with `start_tag`, up to the
// first "</script" after it: where an HTML parser ends the block at the latest.
std::string script_block(const std::string& page, std::string_view start_tag) {
  const std::size_t open = page.find(start_tag);
  if (open == std::string::npos) return "<no block>";
  const std::size_t body = open + start_tag.size();
  // If no end tag follows, find returns npos and the length is still larger than what remains, so
  // substr returns the rest of the page.
  return page.substr(body, page.find("</script", body) - body);
}

// Every way a capsule string could end or re-shape the script block that
// holds it: a storage entry's extra member is covered by neither the capsule
// digest nor the creator signature, so anyone who passes a capsule on can
// write one.
TEST(ZorbWriter, NoLessThanReachesThePageBlocks) {
  // Mixes the letter case and the characters that may follow the tag name (space, slash, newline,
  // tab), adds a comment opener and a start tag, and ends on a bare "<" with nothing after it.
  const std::string hostile = "a</SCRIPT>b</script >c</script/>d</script\ne</script\tf<!--<script>g\xc3\xa9<";
  const std::string capsule = sample_capsule([&](JsonValue& d) {
    JsonValue entry;
    entry["type"] = "arweave";
    entry["ref"] = "ar://x";
    entry["note"] = hostile;
    d["storage"] = JsonValue::Array{entry};
  });
  ContainerOptions options;
  options.capsule_json = capsule;
  const Bytes zip = build_ok(options);
  // capsule.json keeps the original bytes; the escaping applies to the copy inside the page.
  EXPECT_EQ(entry(zip, "capsule.json"), capsule);
  const std::string page = entry(zip, "OPEN-ME.html");

  const std::string capsule_block = script_block(page, "<script type=\"application/json\" id=\"lateryn-capsule\">");
  const std::string config_block = script_block(page, "<script type=\"application/json\" id=\"lateryn-config\">");
  EXPECT_EQ(capsule_block.find('<'), std::string::npos);
  EXPECT_EQ(config_block.find('<'), std::string::npos);
  // Both blocks end where the template ends them; the capsule block gives
  // back the capsule, which the page carries only there.
  EXPECT_EQ(page.substr(page.find(capsule_block) + capsule_block.size(), 9), "</script>");
  EXPECT_EQ(page.substr(page.find(config_block) + config_block.size(), 9), "</script>");
  auto embedded = parse_json(capsule_block);
  ASSERT_TRUE(embedded.ok()) << embedded.error().display();
  EXPECT_EQ(*embedded, *parse_json(capsule));
  auto config = parse_json(config_block);
  ASSERT_TRUE(config.ok()) << config.error().display();
  // The configuration must not carry a second copy of the capsule under this key.
  EXPECT_EQ(config->find("capsuleJson"), nullptr);
  EXPECT_NE(page.find("b\\u003c/script >c"), std::string::npos);
  // The first and the last occurrence are the same position, so the escaped note stands in the
  // page exactly once.
  EXPECT_EQ(page.find("b\\u003c/script >c"), page.rfind("b\\u003c/script >c"));

  struct Case {
    const char* in;
    const char* out;
  };
  // Only "<" is replaced. Other characters, existing backslashes and UTF-8 sequences pass through,
  // so the function expects text that is already JSON.
  const Case cases[] = {
      {"</script>", "\\u003c/script>"},
      {"</SCRIPT >", "\\u003c/SCRIPT >"},
      {"<!--<script", "\\u003c!--\\u003cscript"},
      {"\xe2\x80\x94<", "\xe2\x80\x94\\u003c"},
      {"<\\/script>", "\\u003c\\/script>"},
      {"a > b & \"c\"", "a > b & \"c\""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(script_escape(c.in), c.out) << c.in;
}

// The writer escapes the capsule text straight into the archive, without an
// escaped copy; a "<" or an escaped character anywhere around 64 KiB into the
// text must come out exactly as escaping the whole text at once gives it.
TEST(ZorbWriter, EscapesAcrossPieceBoundariesMatchWholeTextEscaping) {
  const auto with_note = [](const std::string& note) {
    return sample_capsule([&](JsonValue& d) { d["note"] = note; });
  };
  // Offset at which the note's value begins: the position of the key plus the nine characters of
  // key, colon, space and opening quote. What comes before the note does not depend on its value,
  // so the offset found with an empty note holds for the longer ones.
  const std::size_t note_at = with_note("").find("\"note\": \"") + 9;
  constexpr std::size_t kBoundary = std::size_t{64} << 10;
  // The padding makes the marked text start at offset 65,536 minus "before". With 0 it starts
  // right on the boundary; with 3, "</ScRipt>" has its first three characters before it and the
  // rest after; with 10 it ends just ahead of it.
  for (std::size_t before = 0; before <= 10; ++before) {
    for (std::string_view marked : {"</ScRipt>", "<<\"\x01\\", "\n</script", "</script>\t"}) {
      SCOPED_TRACE(std::to_string(before) + " " + std::string(marked));
      const std::string capsule = with_note(std::string(kBoundary - before - note_at, 'x') + std::string(marked));
      ContainerOptions options;
      options.capsule_json = capsule;
      const Bytes zip = build_ok(options);
      EXPECT_EQ(entry(zip, "OPEN-ME.html"),
                expected_page("Time Capsule", script_escape(capsule), script_escape(expected_config("null"))));
    }
  }
}

TEST(ZorbWriter, ReadmeFillsKdfParametersAndPointers) {
  const std::string capsule = sample_capsule([](JsonValue& d) {
    erase(d["alg"]["kdfParams"], "p");
    // A floating-point 65536.0 is not accepted as an integer, so the README shows "?" for it, the
    // same as for the deleted "p". Odd parameters do not stop the build.
    d["alg"]["kdfParams"]["m"] = JsonValue::from_float(65536.0);
  });
  ContainerOptions options;
  options.capsule_json = capsule;
  // The pointers are appended as whole lines after the fixed ones, so the caller supplies
  // indentation and dash.
  options.extra_pointers = {"  - mirror: ar://abc", "  - note"};
  const std::string readme = entry(build_ok(options), "README.txt");
  EXPECT_NE(readme.find("(m=?, t=3, p=?, dkLen=32)"), std::string::npos);
  EXPECT_NE(readme.find("DOCUMENTS\n\n"
                        "  - spec/  (inside this file) — the full normative specifications and a\n"
                        "    known-answer test vector to validate any re-implementation.\n"
                        "  - drand project:  https://drand.love   (beacon documentation and mirrors)\n"
                        "  - mirror: ar://abc\n"
                        "  - note\n\n"),
            std::string::npos);
  EXPECT_EQ(count(readme, "79187934"), 4u);
  EXPECT_EQ(readme.find("{{"), std::string::npos);
  EXPECT_EQ(readme.back(), '\n');
}

TEST(ZorbWriter, EmbeddedBeaconBecomesBeaconJson) {
  const std::string capsule = sample_capsule();
  ContainerOptions options;
  options.capsule_json = capsule;
  // The round embedded here is 1000, while the configuration's own "round" stays that of the lock,
  // 79187934. The two values come from different places and are written independently.
  options.embedded_beacon =
      EmbeddedBeacon{1000, std::string(quicknet::kRound1000.signature),
                     std::string(quicknet::kRound1000.randomness)};
  const Bytes zip = build_ok(options);
  // The same JSON text is expected twice: as the content of beacon.json, and unchanged as the
  // "embeddedBeacon" value of the page's configuration.
  const std::string beacon = "{\"round\":1000,\"signature\":\"" + std::string(quicknet::kRound1000.signature) +
                             "\",\"randomness\":\"" + std::string(quicknet::kRound1000.randomness) + "\"}";
  const auto names = entry_names(zip);
  // The ten usual entries plus the beacon, which goes after the documents and before the manifest
  // so that its digest can be listed.
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names[8], "spec/zorb-v1.md");
  EXPECT_EQ(names[9], "beacon.json");
  EXPECT_EQ(names[10], "manifest.json");
  EXPECT_EQ(entry(zip, "beacon.json"), beacon);
  EXPECT_NE(entry(zip, "manifest.json").find("\"beacon.json\": \"" + sha256_tagged(as_bytes(beacon)) + "\",\n"),
            std::string::npos);
  EXPECT_EQ(entry(zip, "OPEN-ME.html"), expected_page("Time Capsule", capsule, expected_config(beacon)));
}

// Nothing is written that the reader would refuse as larger than its member can be.
TEST(ZorbWriter, RefusesMembersAboveTheReadersLimits) {
  const std::string capsule = sample_capsule();
  ContainerOptions long_title;
  long_title.capsule_json = capsule;
  long_title.title = std::string(kReadmeLimit, 't');
  EXPECT_EQ(build_error(long_title), "zorb: entry \"README.txt\" would be larger than its limit of 1 MiB");
  ContainerOptions large_document;
  large_document.capsule_json = capsule;
  large_document.spec_documents = std::vector<SpecDocument>{{"large.md", Bytes(kSpecDocumentLimit + 1, 'x')}};
  EXPECT_EQ(build_error(large_document), "zorb: entry \"spec/large.md\" would be larger than its limit of 4 MiB");
  large_document.spec_documents->front().content.pop_back();
  EXPECT_EQ(build_error(large_document), "<built>");
}

TEST(ZorbWriter, SpecDocumentListMustNotBeEmpty) {
  const std::string capsule = sample_capsule();
  ContainerOptions options;
  options.capsule_json = capsule;
  // A list that is set but empty is refused, whereas leaving the option unset selects the built-in
  // documents.
  options.spec_documents = std::vector<SpecDocument>{};
  EXPECT_EQ(build_error(options), "zorb: no spec files (zorb-v1.md §6 requires the governing spec in spec/)");
}

TEST(ZorbWriter, BuiltinDocumentsAreShippedVerbatim) {
  const std::string capsule = sample_capsule();
  ContainerOptions options;
  options.capsule_json = capsule;
  const Bytes zip = build_ok(options);
  for (const BuiltinDocument& doc : builtin_spec_documents()) {
    EXPECT_FALSE(doc.content.empty()) << doc.name;
    EXPECT_EQ(entry(zip, "spec/" + std::string(doc.name)), std::string(as_text(doc.content))) << doc.name;
  }
  // The index relies on the order of the built-in list, in which the test vector is the fourth
  // document; adding one ahead of it moves the index.
  EXPECT_TRUE(parse_json(as_text(builtin_spec_documents()[3].content)).ok()) << "vectors/hxp-v2.json";
}

TEST(ZorbTemplate, PlaceholderRules) {
  // The second value is itself a placeholder from the table, which is what would reveal a second
  // round of replacement.
  const Placeholder table[] = {{"{{LATERYN_A}}", "1"}, {"{{LATERYN_B_C}}", "{{LATERYN_A}}"}};
  struct Case {
    const char* in;
    const char* out;
  };
  // Text that does not form a complete marker stays as it is: lower-case letters, a missing end or
  // a space inside the name all disqualify it. After a broken start the search goes on within the
  // same text, so in "{{LATERYN_{{LATERYN_A}}" the inner marker is still replaced.
  const Case filled[] = {
      {"x{{LATERYN_A}}y{{LATERYN_A}}", "x1y1"},
      {"{{LATERYN_B_C}}", "{{LATERYN_A}}"},  // values are never searched again
      {"{{LATERYN_foo}}", "{{LATERYN_foo}}"},
      {"{{LATERYN_A", "{{LATERYN_A"},
      {"{{LATERYN_A }}", "{{LATERYN_A }}"},
      {"{{{{LATERYN_A}}}}", "{{1}}"},
      {"{{LATERYN_{{LATERYN_A}}", "{{LATERYN_1"},
      {"no markers {{ }} at all", "no markers {{ }} at all"},
      {"", ""},
  };
  for (const Case& c : filled) {
    auto out = fill_template(c.in, table);
    ASSERT_TRUE(out.ok()) << c.in << ": " << out.error().message;
    EXPECT_EQ(*out, c.out) << c.in;
  }
  // A well-formed marker without a value is an error and is not left in the output, even when its
  // name is empty. Names are matched whole, so "{{LATERYN_AB}}" is not taken for "{{LATERYN_A}}"
  // with something after it.
  const Case refused[] = {
      {"x{{LATERYN_FOO}}", "zorb: template contains unknown placeholder {{LATERYN_FOO}}"},
      {"{{LATERYN_}}", "zorb: template contains unknown placeholder {{LATERYN_}}"},
      {"{{LATERYN_A}}{{LATERYN_AB}}", "zorb: template contains unknown placeholder {{LATERYN_AB}}"},
  };
  for (const Case& c : refused) {
    auto out = fill_template(c.in, table);
    ASSERT_FALSE(out.ok()) << c.in;
    EXPECT_EQ(out.error().message, c.out);
    EXPECT_EQ(out.error().kind, ErrorKind::Capsule);
  }
}

TEST(ZorbTemplate, PageTemplateNumber) {
  const struct {
    const char* page;
    std::optional<std::uint64_t> number;
  } cases[] = {
      {"<meta name=\"lateryn-page-template\" content=\"27\">", 27},
      {"<head>\n<meta name=\"lateryn-opener-template\" content=\"1\">\n"
       "<meta name=\"lateryn-page-template\" content=\"4\">\n<title>x</title>",
       4},
      {"<meta name=\"lateryn-page-template\" content=\"5\">\n<meta name=\"lateryn-page-template\" content=\"6\">", 5},
      // Pages before release 1.1.0 carry only the first marker.
      {"<meta name=\"lateryn-opener-template\" content=\"1\">", std::nullopt},
      {"<meta name=\"lateryn-page-template\" content=\"\">", std::nullopt},
      {"<meta name=\"lateryn-page-template\" content=\"-3\">", std::nullopt},
      {"<meta name=\"lateryn-page-template\" content=\"3x\">", std::nullopt},
      {"<meta name=\"lateryn-page-template\" content=\"3\"", std::nullopt},
      {"<meta name=\"lateryn-page-template\" content=\"99999999999999999999\">", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_template_number(c.page), c.number) << c.page;
}

// ------------------------------------------------------------------ reader

Bytes sample_container() {
  // The capsule text is made on the first call and kept; the archive is built anew each time, so a
  // test may damage its copy freely.
  static const std::string capsule = sample_capsule();
  ContainerOptions options;
  options.capsule_json = capsule;
  return build_ok(options);
}

Bytes fixture(const char* name) { return read_file(fs::path(LATERYN_TEST_DATA) / "zorb" / name); }

TEST(ZorbReader, RecognisesContainersByTheirFirstBytes) {
  const Bytes zip = sample_container();
  EXPECT_TRUE(is_zorb_container(zip));
  // The first entry takes 30 header bytes, 8 for "mimetype" and 18 for "application/x-zorb", 56 in
  // all. That much alone is not recognised; one further byte is enough, so the check needs neither
  // the directory nor a complete archive.
  EXPECT_TRUE(is_zorb_container(Bytes(zip.begin(), zip.begin() + 57)));
  EXPECT_FALSE(is_zorb_container(Bytes(zip.begin(), zip.begin() + 56)));
  EXPECT_FALSE(is_zorb_container(bytes_of(sample_capsule())));
  EXPECT_FALSE(is_zorb_container({}));
  EXPECT_FALSE(is_zorb_container(fixture("repacked-with-extra-fields.zorb")));
  // Recognition looks at the start only, so a container whose capsule.json is compressed passes
  // here and is refused later, when the capsule is extracted.
  EXPECT_TRUE(is_zorb_container(fixture("deflated-capsule.zorb")));
}

// Gives the message, or "<extracted>" on success, and also holds every refusal it sees to the
// error kind Capsule.
std::string extract_error(const Bytes& data) {
  auto text = extract_capsule_json(data);
  if (text.ok()) return "<extracted>";
  EXPECT_EQ(text.error().kind, ErrorKind::Capsule);
  return text.error().message;
}

TEST(ZorbReader, RefusalTable) {
  const Bytes good = sample_container();
  const std::vector<std::size_t> records = central_records(good);
  ASSERT_EQ(records.size(), 10u);  // [1] is capsule.json, [3] README.txt, [9] manifest.json
  const std::size_t end_record = good.size() - 22;

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"intact", [](Bytes&) {}, "<extracted>"},
      {"too short for an end record", [](Bytes& b) { b.resize(21); }, "zorb: ZIP end-of-central-directory not found"},
      {"end record cut off", [](Bytes& b) { b.pop_back(); }, "zorb: ZIP end-of-central-directory not found"},
      {"zero entries, ten records", [&](Bytes& b) { put16(b, end_record + 10, 0); },
       "zorb: the central directory holds more records than its end record counts"},
      {"directory offset past the end", [&](Bytes& b) { put32(b, end_record + 16, 0xFFFFFFF0u); },
       "zorb: bad central directory header"},
      {"more entries than records", [&](Bytes& b) { put16(b, end_record + 10, 11); },
       "zorb: bad central directory header"},
      {"signature of a later record", [&](Bytes& b) { b[records[7]] = 'X'; }, "zorb: bad central directory header"},
      {"last name runs past the end", [&](Bytes& b) { put16(b, records[9] + 28, 0xFFFF); },
       "zorb: bad central directory header"},
      {"local header offset leaves 29 bytes",
       [&](Bytes& b) { put32(b, records[2] + 42, static_cast<std::uint32_t>(b.size() - 29)); },
       "zorb: bad local header offset"},
      {"local header offset far away", [&](Bytes& b) { put32(b, records[2] + 42, 0xFFFFFFFFu); },
       "zorb: bad local header offset"},
      {"README data past the end", [&](Bytes& b) { put32(b, records[3] + 20, 0xFFFFFFFFu); },
       "zorb: entry data out of bounds"},
      {"local name length pushes data out", [&](Bytes& b) { put16(b, le32(b, records[9] + 42) + 26, 0xFFFF); },
       "zorb: entry data out of bounds"},
      {"capsule.json deflated (method patched)", [&](Bytes& b) { put16(b, records[1] + 10, 8); },
       "zorb: capsule.json is compressed — extract the archive with a ZIP tool and read capsule.json"},
      {"capsule.json renamed",
       [&](Bytes& b) { b[records[1] + 46] = b[le32(b, records[1] + 42) + 30] = 'C'; },
       "zorb: no capsule.json entry in container"},
      {"capsule.json not UTF-8", [&](Bytes& b) { b[le32(b, records[1] + 42) + 30 + 12] = 0xFF; },
       "zorb: capsule.json is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    Bytes damaged = good;
    c.damage(damaged);
    damaged.shrink_to_fit();
    EXPECT_EQ(extract_error(damaged), c.message) << c.what;
  }
}

TEST(ZorbReader, DeflatedCapsuleFromInfoZipIsRefused) {
  EXPECT_EQ(extract_error(fixture("deflated-capsule.zorb")),
            "zorb: capsule.json is compressed — extract the archive with a ZIP tool and read capsule.json");
}

// Appends an archive comment to a container, fixing the comment length.
Bytes with_comment(Bytes zip, const Bytes& comment) {
  // The comment length is the last field of the end record, so with no comment present it is the
  // final two bytes. It must be written before the comment is appended, and a comment can be at
  // most 65,535 bytes long.
  put16(zip, zip.size() - 2, static_cast<std::uint16_t>(comment.size()));
  zip.insert(zip.end(), comment.begin(), comment.end());
  return zip;
}

TEST(ZorbReader, EndRecordNearestTheEndWins) {
  const Bytes good = sample_container();
  // A comment holding a whole fake end record that claims zero entries: it is
  // the occurrence nearest the end, so it is the one read.
  Bytes fake = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(extract_error(with_comment(good, fake)), "zorb: no capsule.json entry in container");
  // A signature within the last 21 bytes cannot start a record, but Python's
  // zipfile takes it for one and refuses the archive: so does this reader.
  Bytes short_fake = {'x', 'P', 'K', 5, 6, 0, 0, 0};
  EXPECT_EQ(extract_error(with_comment(good, short_fake)),
            "zorb: the archive comment holds an end-of-central-directory signature");
  // A comment of its stated length is read past; one of another is not.
  auto text = extract_capsule_json(with_comment(good, bytes_of("sealed with care")));
  ASSERT_TRUE(text.ok()) << text.error().display();
  EXPECT_EQ(*text, sample_capsule());
  Bytes longer = with_comment(good, bytes_of("sealed"));
  longer.push_back('!');
  EXPECT_EQ(extract_error(longer), "zorb: the end record's comment length does not match the bytes after it");
}

// Two entries of one name: this reader would take the first, an unzip tool
// the last, so the capsule checked and the capsule opened could differ.
TEST(ZorbReader, TwoEntriesOfOneNameAreRefused) {
  const std::string first = "{\"first\":true}";
  const std::string second = "{\"first\":false}";
  const std::string refusal = "zorb: two entries of the container have the same name — refusing";
  const ZipEntry twice[] = {{"mimetype", as_bytes("application/x-zorb")},
                            {"capsule.json", as_bytes(first)},
                            {"capsule.json", as_bytes(second)}};
  EXPECT_EQ(extract_error(*write_stored_zip(twice)), refusal);
  // Any name, not only capsule.json's.
  const ZipEntry page_twice[] = {{"mimetype", as_bytes("application/x-zorb")},
                                 {"OPEN-ME.html", as_bytes(second)},
                                 {"capsule.json", as_bytes(first)},
                                 {"OPEN-ME.html", as_bytes(first)}};
  EXPECT_EQ(extract_error(*write_stored_zip(page_twice)), refusal);
  EXPECT_EQ(check_container(*write_stored_zip(page_twice)), std::vector<std::string>{"capsule: " + refusal});

  // Names that differ only in letter case are one file where letter case
  // does not count (Windows, macOS): the later would replace the earlier.
  const ZipEntry cased[] = {{"mimetype", as_bytes("application/x-zorb")},
                            {"capsule.json", as_bytes(first)},
                            {"Capsule.json", as_bytes(second)}};
  EXPECT_EQ(extract_error(*write_stored_zip(cased)),
            "zorb: entries \"Capsule.json\" and \"capsule.json\" differ only in letter case");

  // A flipped byte no longer matches the entry's CRC-32, which ZIP tools check.
  const ZipEntry once[] = {{"mimetype", as_bytes("application/x-zorb")}, {"capsule.json", as_bytes(first)}};
  Bytes flipped = *write_stored_zip(once);
  EXPECT_EQ(*extract_capsule_json(flipped), first);
  flipped[30 + 8 + 18 + 30 + 12 + 2] ^= 0x20;
  EXPECT_EQ(extract_error(flipped), "zorb: entry \"capsule.json\" does not match its CRC-32");

  const ZipEntry without[] = {{"mimetype", as_bytes("application/x-zorb")}, {"capsule.jso", as_bytes(first)}};
  EXPECT_EQ(extract_error(*write_stored_zip(without)), "zorb: no capsule.json entry in container");
}

using Entries = std::vector<std::pair<std::string, std::string>>;

Bytes zip_of(const Entries& entries) {
  std::vector<ZipEntry> list;
  for (const auto& [name, content] : entries) list.push_back({name, as_bytes(content)});
  auto zip = write_stored_zip(list);
  EXPECT_TRUE(zip.ok());
  return zip.ok() ? *zip : Bytes{};
}

// Returns a reference so that a test can edit the content in place; it stays valid until the list
// gains or loses an entry. The static string exists only to have something to refer to after a
// reported failure.
std::string& content_of(Entries& entries, std::string_view name) {
  for (auto& [n, content] : entries)
    if (n == name) return content;
  ADD_FAILURE() << "no entry " << name;
  static std::string none;
  return none;
}

void drop_entry(Entries& entries, std::string_view name) {
  // Removes each entry of that name and does nothing when there is none.
  std::erase_if(entries, [&](const auto& e) { return e.first == name; });
}

// What anyone who alters a container can do as well: list the entries anew.
void rewrite_manifest(Entries& entries) {
  JsonValue manifest;
  manifest["zorb"] = JsonValue::from_unsigned(1);
  // The manifest is skipped because it cannot contain its own digest. An entry called
  // manifest.json must already exist, since its content is replaced and its place in the archive
  // kept.
  for (const auto& [name, content] : entries)
    if (name != "manifest.json") manifest["entries"][name] = sha256_tagged(as_bytes(content));
  content_of(entries, "manifest.json") = write_pretty_json(manifest);
}

// The container is what the writer made of its capsule.json, or each way it
// is not is named: the manifest against the entries, and the page against
// the one page the writer makes for that capsule text.
TEST(ZorbContainerCheck, EveryPartIsWhatTheWriterMakesOfTheCapsule) {
  const std::string capsule = sample_capsule([](JsonValue& d) { d["note"] = "<b> & \"é\""; });
  const std::string other_capsule = sample_capsule([](JsonValue& d) { d["note"] = "<b> & \"è\""; });
  ContainerOptions plain;
  plain.capsule_json = capsule;
  ContainerOptions full = plain;
  full.title = "<b>Q&A</b> \"&amp;\" \xc3\xa9 — Lateryn Decryptor</title>";
  full.embedded_beacon = EmbeddedBeacon{79187934, std::string(96, 'a'), std::string(64, 'b')};
  full.extra_pointers = {"  - one more"};
  full.spec_documents = std::vector<SpecDocument>{{"b.md", bytes_of("second")}, {"a.md", bytes_of("first")}};
  ContainerOptions other = plain;
  other.capsule_json = other_capsule;
  const Entries plain_entries = stored_entries(build_ok(plain));
  const Entries full_entries = stored_entries(build_ok(full));
  const std::string other_page = entry(build_ok(other), "OPEN-ME.html");
  const std::string not_the_page =
      "OPEN-ME.html is not a page this project released for this capsule.json: it was edited, or another program "
      "wrote it";

  struct Case {
    const char* what;
    const Entries& base;
    std::function<void(Entries&)> change;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"as written", plain_entries, [](Entries&) {}, {}},
      {"as written, with title, beacon, pointers and own documents", full_entries, [](Entries&) {}, {}},
      {"README changed", plain_entries, [](Entries& e) { content_of(e, "README.txt") += "x"; },
       {"\"README.txt\" does not match its digest in manifest.json"}},
      {"README changed, manifest listed anew", plain_entries,
       [](Entries& e) {
         content_of(e, "README.txt") += "x";
         rewrite_manifest(e);
       },
       {}},
      {"page of another capsule, manifest listed anew", plain_entries,
       [&](Entries& e) {
         content_of(e, "OPEN-ME.html") = other_page;
         rewrite_manifest(e);
       },
       {not_the_page}},
      {"page of another capsule", plain_entries, [&](Entries& e) { content_of(e, "OPEN-ME.html") = other_page; },
       {"\"OPEN-ME.html\" does not match its digest in manifest.json", not_the_page}},
      {"one byte of the page's script changed", full_entries,
       [](Entries& e) {
         std::string& page = content_of(e, "OPEN-ME.html");
         page[page.rfind("</script>") - 2] ^= 1;
         rewrite_manifest(e);
       },
       {not_the_page}},
      {"a script added to the page", plain_entries,
       [](Entries& e) {
         std::string& page = content_of(e, "OPEN-ME.html");
         page.insert(page.rfind("</body>"), "<script>alert(1)</script>");
         rewrite_manifest(e);
       },
       {not_the_page}},
      {"beacon.json taken away", full_entries,
       [](Entries& e) {
         drop_entry(e, "beacon.json");
         rewrite_manifest(e);
       },
       {not_the_page}},
      {"beacon.json not a beacon", full_entries,
       [](Entries& e) {
         content_of(e, "beacon.json") = "[]";
         rewrite_manifest(e);
       },
       {"beacon.json is not a drand beacon {\"round\", \"signature\", \"randomness\"}", not_the_page}},
      {"page taken away", plain_entries,
       [](Entries& e) {
         drop_entry(e, "OPEN-ME.html");
         rewrite_manifest(e);
       },
       {"OPEN-ME.html is missing"}},
      {"an entry the manifest does not list", plain_entries,
       [](Entries& e) { e.insert(e.end() - 1, {"extra.html", "<script>alert(1)</script>"}); },
       {"manifest.json does not list \"extra.html\""}},
      {"the manifest lists an entry that is not there", plain_entries,
       [](Entries& e) { drop_entry(e, "spec/hxp-v1.md"); },
       {"manifest.json lists \"spec/hxp-v1.md\", which is not in the container"}},
      {"no manifest", plain_entries, [](Entries& e) { drop_entry(e, "manifest.json"); }, {"manifest.json is missing"}},
      {"manifest of another version", plain_entries,
       [](Entries& e) {
         std::string& manifest = content_of(e, "manifest.json");
         manifest.replace(manifest.find("\"zorb\": 1"), 9, "\"zorb\": 2");
       },
       {"manifest.json is not a version 1 manifest"}},
  };
  for (const Case& c : cases) {
    Entries entries = c.base;
    c.change(entries);
    EXPECT_EQ(check_container(zip_of(entries)), c.problems) << c.what;
  }
}

}  // namespace
}  // namespace lateryn::test
