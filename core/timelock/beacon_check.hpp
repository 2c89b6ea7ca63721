#pragma once
// The work of verify_round_signature, handing back the decoded signature so
// that the timelock layer, which decrypts with it next, does not decode and
// check the point a second time.

#include <blst.h>

#include <cstdint>
#include <string_view>

#include "lateryn/base/result.hpp"

namespace lateryn {

// verify_round_signature's checks and refusals; on success the signature as
// a point of G1.
Result<blst_p1_affine> verified_round_signature(std::string_view public_key_hex, std::uint64_t round,
                                                std::string_view signature_hex);

}  // namespace lateryn
