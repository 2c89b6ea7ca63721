// Containers written to and read from files in pieces: a payload.bin
// container goes through a pending file and comes back through the reader
// without the file being read whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/container_file.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/assets.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;
using Bytes = std::vector<std::uint8_t>;

// The first known-answer capsule, its ciphertext named as payload.bin.
std::string member_capsule(const Bytes& payload) {
  // Searches the built-in documents for the vectors and edits the capsule of their first entry.
  // The empty text at the end is returned only when no document has that name.
  for (const BuiltinDocument& document : builtin_spec_documents()) {
    if (document.name != "vectors/hxp-v2.json") continue;
    auto vectors = parse_json(as_text(document.content));
    // A copy, so the parsed vectors stay as they are. The two payload fields change together: the
    // ciphertext becomes a reference, and the hash is taken over the bytes the test will store
    // under it.
    JsonValue capsule = *(*vectors->find("vectors")->as_array())[0].find("capsule");
    capsule["payload"]["ciphertext"] = std::string(kPayloadReference);
    capsule["payload"]["hash"] = sha256_tagged(payload);
    return write_pretty_json(capsule);
  }
  return {};
}

TEST(ContainerFile, AStreamedContainerGoesToAFileAndIsReadBackInPlace) {
  TempFolder folder;
  const std::filesystem::path path = folder.path() / "big.zorb";
  Bytes payload(5 << 20);
  // The low byte of i alone would repeat every 256 bytes. Mixing in i >> 11 makes neighbouring 2
  // KiB blocks differ: byte 0 is 0, byte 2048 is 1.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i ^ (i >> 11));
  const std::string capsule = member_capsule(payload);
  {
    PendingFile file(path);
    ContainerFileSink sink(file);
    StreamedContainer container(sink, payload.size());
    // Five pieces of 1 MiB. subspan() requires the full count to be there, so the payload size has
    // to stay a multiple of the piece size.
    for (std::size_t at = 0; at < payload.size(); at += 1 << 20)
      container.append_payload(std::span(payload).subspan(at, 1 << 20));
    ContainerOptions options;
    options.capsule_json = capsule;
    ASSERT_TRUE(container.finish(options).ok());
    ASSERT_TRUE(file.commit(false).ok());
  }

  auto opened = ContainerFile::open(path);
  ASSERT_TRUE(opened.ok());
  ContainerFile& source = **opened;
  EXPECT_EQ(source.size(), std::filesystem::file_size(path));
  auto members = read_container_members(source);
  ASSERT_TRUE(members.ok()) << members.error().display();
  EXPECT_EQ((*members)[1].name, "payload.bin");
  // The length of the buffer is what tells read() how many bytes to fetch from the member's
  // offset.
  Bytes stored((*members)[1].size);
  ASSERT_TRUE(source.read((*members)[1].offset, stored));
  EXPECT_EQ(stored, payload);
  EXPECT_EQ(*extract_capsule_json(source), capsule);

  // A second opinion from an independent ZIP reader: -t checks the stored data of the entries, and
  // exit code 0 means no errors.
  const RunResult tested = run_program("unzip", {"-tq", path.string()});
  EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
}

TEST(ContainerFile, WhatCannotBeOpenedOrReadIsSaid) {
  TempFolder folder;
  EXPECT_EQ(ContainerFile::open(folder.path() / "none.zorb").error(), ENOENT);
  EXPECT_EQ(ContainerFile::open(folder.path()).error(), EISDIR);
  // A file that shrank after it was opened: the read past its new end fails.
  const std::filesystem::path path = folder.path() / "short.zorb";
  write_text(path, std::string(100, 'x'));
  auto opened = ContainerFile::open(path);
  ASSERT_TRUE(opened.ok());
  std::filesystem::resize_file(path, 10);
  Bytes into(20);
  // Twenty bytes are asked for and ten are left, so a partial read has to count as a failure.
  EXPECT_FALSE((**opened).read(0, into));
  EXPECT_EQ(extract_capsule_json(**opened).error().message, "zorb: the container could not be read");
}

}  // namespace
}  // namespace lateryn::test
