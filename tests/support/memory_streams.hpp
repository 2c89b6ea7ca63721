#pragma once
// Streams over bytes in memory, for tests of the streaming seal and open: a
// payload read from a buffer with its ciphertext gathered into another, and
// a payload.bin read from a buffer with the opened plaintext gathered.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lateryn/capsule/open.hpp"
#include "lateryn/capsule/seal.hpp"

namespace lateryn::test {

// Reads `plaintext` in order and appends what the sealer writes to
// `ciphertext`. Both must outlive the stream.
inline PayloadStream memory_payload(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& ciphertext,
                                    std::string reference = "zorb://payload.bin") {
  PayloadStream stream;
  stream.size = plaintext.size();
  stream.reference = std::move(reference);
  stream.read = [plaintext, taken = std::size_t{0}](std::span<std::uint8_t> into) mutable -> Status {
    std::copy_n(plaintext.begin() + static_cast<std::ptrdiff_t>(taken), into.size(), into.begin());
    taken += into.size();
    return {};
  };
  stream.write = [&ciphertext](std::span<const std::uint8_t> bytes) -> Status {
    ciphertext.insert(ciphertext.end(), bytes.begin(), bytes.end());
    return {};
  };
  return stream;
}

// Reads the bytes of a payload.bin where the open asks, and appends what it
// decrypts to `plaintext`. Both must outlive the stream.
inline CiphertextStream memory_ciphertext(std::span<const std::uint8_t> member, std::vector<std::uint8_t>& plaintext) {
  CiphertextStream stream;
  stream.size = member.size();
  stream.read = [member](std::uint64_t offset, std::span<std::uint8_t> into) -> Status {
    std::copy_n(member.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return {};
  };
  stream.write = [&plaintext](std::span<const std::uint8_t> bytes) -> Status {
    plaintext.insert(plaintext.end(), bytes.begin(), bytes.end());
    return {};
  };
  return stream;
}

}  // namespace lateryn::test
