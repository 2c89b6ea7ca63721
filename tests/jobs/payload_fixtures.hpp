#pragma once
// What the tests of payload.bin capsules share: payload bytes, the seal and
// open requests for round 1000, and a container's members read or extracted
// the way a ZIP tool would.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/container_file.hpp"
#include "jobs/jobs.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/jobs/job_fixtures.hpp"
#include "tests/support/files.hpp"

namespace lateryn::test {

// Bytes that differ from piece to piece, so that a piece in the wrong place shows.
inline std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

inline jobs::SealJobRequest seal_request(const TempFolder& folder, const std::string& input, const std::string& output) {
  jobs::SealJobRequest request;
  request.input_path = folder / input;
  request.output_path = folder / output;
  request.unlock_text = std::string(kRound1000Moment);
  request.password = std::string(kPassword);
  request.allow_past = true;
  return request;
}

inline jobs::OpenJobRequest open_request(const std::string& capsule, const std::string& proof_signature = "") {
  jobs::OpenJobRequest request;
  request.capsule_path = capsule;
  request.password = std::string(kPassword);
  const std::string signature = proof_signature.empty() ? std::string(kRound1000Signature) : proof_signature;
  const std::string round = proof_signature.empty() ? "1000" : "12040883";
  request.proofs.push_back({"drand-quicknet", "{\"round\":" + round + ",\"signature\":\"" + signature + "\"}"});
  return request;
}

inline std::vector<ContainerMember> members_of(const std::string& path) {
  auto file = jobs::ContainerFile::open(path);
  EXPECT_TRUE(file);
  auto members = read_container_members(**file);
  EXPECT_TRUE(members) << (members ? "" : members.error().display());
  return members ? std::move(members).value() : std::vector<ContainerMember>{};
}

// capsule.json and payload.bin of a container, written into `folder` as a
// ZIP tool would extract them.
inline void extract(const std::string& container, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::string bytes = read_text(container);
  for (const ContainerMember& member : members_of(container)) {
    if (member.name != "capsule.json" && member.name != "payload.bin") continue;
    write_text(folder / member.name, bytes.substr(static_cast<std::size_t>(member.offset),
                                                  static_cast<std::size_t>(member.size)));
  }
}

}  // namespace lateryn::test
