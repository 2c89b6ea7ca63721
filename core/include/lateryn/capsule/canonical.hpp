#pragma once
// Canonical JSON and the two values computed over it: the capsule digest
// (capsuleHash) and the message a creator's Ed25519 key signs. Both are
// defined over a canonical re-serialisation of chosen top-level members,
// never over file bytes, so indentation and member order in a file do not
// change them.
//
// Canonical form: no whitespace; object keys in ascending byte order;
// integers as plain decimal digits over the full 64-bit range; floating
// numbers refused; strings with the JSON escape set of append_json_string.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lateryn/base/json.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn {

inline constexpr std::string_view kCreatorSigDomain = "lateryn-v2-creator-sig";
inline constexpr std::size_t kCreatorSigMessageSize = 54;
using CreatorSigMessage = std::array<std::uint8_t, kCreatorSigMessageSize>;

// The canonical bytes of a value; a floating number anywhere in it is
// refused with kind Canonical.
Result<std::string> canonical_json(const JsonValue& value);
// The same bytes appended to `out`, for callers that reuse one buffer; on a
// refusal `out` keeps what it held.
Status append_canonical_json(std::string& out, const JsonValue& value);

// A new object holding a copy of each named top-level member the document
// has. Absent names are skipped, repeated names count once; a document that
// is not an object, or an empty list, gives the empty object.
JsonValue pick_fields(const JsonValue& document, std::span<const std::string> names);

// "sha256:" and 64 lower-case hex digits over the canonical JSON of every
// top-level member except storage and proofs (hashed as it is produced,
// never held whole). A non-object is refused with
// kind Capsule; a floating number in the covered members with kind Canonical.
Result<std::string> capsule_hash(const JsonValue& document);

// "lateryn-v2-creator-sig" followed by the SHA-256 of the canonical JSON of
// the listed members. The list must cover the immutable core and no mutable
// member (kind Capsule refusals); listed members the document lacks are
// simply not part of the digest input.
Result<CreatorSigMessage> creator_sig_message(const JsonValue& document, std::span<const std::string> signed_fields);

}  // namespace lateryn
