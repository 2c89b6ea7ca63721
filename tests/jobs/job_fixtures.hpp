#pragma once
// Scratch folders, small file helpers and capsules sealed once per test
// process by the seal job itself: every seal and open costs a 64 MiB Argon2id
// derivation, so the open and verify tests share these instead of sealing
// their own. The capsules are locked to round 1000, whose genuine quicknet
// signature is known, so they open with the real beacon.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/jobs.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {

inline constexpr std::string_view kRound1000Signature = quicknet::kRound1000.signature;
inline constexpr std::string_view kRound1000Randomness = quicknet::kRound1000.randomness;
inline constexpr std::string_view kRound12040883Signature = quicknet::kRound12040883.signature;
// The moment round 1000's signature was published.
inline constexpr std::string_view kRound1000Moment = "2023-08-23 15:59:24";

inline constexpr std::string_view kPassword = "correct horse battery staple";
inline constexpr std::string_view kPayload = "Привет из прошлого!\n";

// A relay's answer for round 1000, exactly as drand serves it.
inline std::string round1000_proof_json() {
  return "{\"round\":1000,\"randomness\":\"" + std::string(kRound1000Randomness) + "\",\"signature\":\"" +
         std::string(kRound1000Signature) + "\"}";
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lateryn-jobs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted, so a test can see that nothing else appeared.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A capsule sealed by run_seal_job from a file named photo.jpg: its path and
// the job's answer.
struct SealedCapsule {
  std::string path;
  jobs::JobResult result;
};

// The shared capsules, each sealed on first use and kept for the whole
// process (ctest runs every test in a process of its own, so a test pays only
// for the capsules it uses).
class SealedCapsules {
 public:
  // photo.ZORB: a container (upper-case extension), unlocking at round 1000.
  static const SealedCapsule& container() {
    static const SealedCapsule sealed = seal("photo.ZORB", std::string(kRound1000Moment), true);
    return sealed;
  }
  // photo.json: bare JSON, the same moment written with an offset.
  static const SealedCapsule& json() {
    static const SealedCapsule sealed = seal("photo.json", "2023-08-23T18:59:24+03:00", true);
    return sealed;
  }
  // photo: no extension, bare JSON, unlocking in 2036.
  static const SealedCapsule& bare() {
    static const SealedCapsule sealed = seal("photo", "2036-01-01 00:00:00", false);
    return sealed;
  }

 private:
  // Removed when the process ends.
  static const ScratchFolder& folder() {
    static const ScratchFolder folder;
    static const bool input_written = (write_text(folder / "photo.jpg", kPayload), true);
    (void)input_written;
    return folder;
  }

  static SealedCapsule seal(const std::string& name, std::string unlock, bool allow_past) {
    jobs::SealJobRequest request;
    request.input_path = folder() / "photo.jpg";
    request.output_path = folder() / name;
    request.unlock_text = std::move(unlock);
    request.password = std::string(kPassword);
    request.title = "  Летний архив ";
    request.owner = "anna";
    request.location = "   ";
    request.allow_past = allow_past;
    SealedCapsule sealed{request.output_path, {}};
    sealed.result = jobs::run_seal_job(std::move(request));
    if (!sealed.result.succeeded) ADD_FAILURE() << sealed.result.text;
    return sealed;
  }
};

}  // namespace lateryn::test
