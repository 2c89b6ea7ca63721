#pragma once
// Looks through this process's writable memory for secret bytes that should
// have been wiped: heap blocks (live or freed), anonymous mappings, stacks
// and the writable data of loaded libraries.
//
// The scanner must not find its own copy of a secret, so a pattern keeps the
// bytes only masked with random bytes, and the scan reads memory through the
// system (/proc/self/mem; ReadProcessMemory on Windows) into a buffer of its
// own mapping, allocating nothing from the heap while it runs (a new heap
// block could overwrite, and so hide, a freed secret). Reading through the
// kernel also keeps the sanitizers quiet about reads of freed blocks and
// unreadable pages.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lateryn::test {

// A secret to look for, held only in masked form.
class SecretPattern {
 public:
  // `secret` should be at least 16 random bytes, so that a match is no accident.
  SecretPattern(std::string name, std::span<const std::uint8_t> secret);

  const std::string& name() const { return name_; }
  std::size_t size() const { return masked_.size(); }
  // The first place in [from, stop) where the whole secret lies in
  // [place, end); `stop` when there is none.
  const std::uint8_t* find(const std::uint8_t* from, const std::uint8_t* stop, const std::uint8_t* end) const;

 private:
  std::string name_;
  std::vector<std::uint8_t> masked_;
  std::vector<std::uint8_t> mask_;
};

struct SecretSighting {
  std::string pattern;
  std::uintptr_t address = 0;
  // "[heap]", "[stack]", "anonymous", "mapped", or the path of the mapped
  // file or module (memory_regions.hpp).
  std::string region;
};

inline constexpr std::size_t kScanReadSize = std::size_t{1} << 20;

// Every place in writable private memory where one of the patterns occurs
// (the first 4096). Mappings of 1 GiB or more (the sanitizers' shadow memory)
// are passed over. Memory is read `read_size` bytes at a time (at most
// kScanReadSize; smaller reads are for the scanner's own tests).
std::vector<SecretSighting> scan_memory(std::span<const SecretPattern> patterns,
                                        std::size_t read_size = kScanReadSize);

// The sightings outside the main thread's stack.
std::vector<SecretSighting> off_stack(std::vector<SecretSighting> sightings);

// "tlsecret at 0x7f… in [heap]", one per line, for test failure messages.
std::string describe(std::span<const SecretSighting> sightings);

}  // namespace lateryn::test
