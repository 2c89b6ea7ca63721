#pragma once
// Capsules sealed once per test process by the seal job itself: every seal
// and open costs a 64 MiB Argon2id derivation, so the open and verify tests
// share these instead of sealing their own. The capsules are locked to round 1000, whose genuine quicknet
// signature is known, so they open with the real beacon.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "jobs/jobs.hpp"
#include "tests/support/files.hpp"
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
  static const TempFolder& folder() {
    static const TempFolder folder;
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
    if (!sealed.result.ok) ADD_FAILURE() << sealed.result.text;
    return sealed;
  }
};

}  // namespace lateryn::test
