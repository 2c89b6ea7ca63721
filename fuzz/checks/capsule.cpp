/*
 * Runs input that parses as JSON through both parse_capsule overloads, then holds the accepted
 * record against the pretty writer, the digest and the creator message. Input that is not JSON, or
 * is refused as a capsule in the expected way, ends without a finding.
 */
#include "lateryn/capsule/canonical.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "fuzz/checks.hpp"

namespace lateryn::fuzz {

Finding check_capsule(Input input) {
  const auto parsed = parse_json(as_text(input));
  if (!parsed) return {};
  const JsonValue& document = *parsed;

  const auto by_copy = parse_capsule(document);
  // The rvalue overload gets its own copy, because document is still compared with both results
  // below.
  JsonValue moved = document;
  const auto by_move = parse_capsule(std::move(moved));
  if (by_copy.ok() != by_move.ok()) return "the two parse_capsule overloads disagree";
  if (!by_copy) {
    if (by_copy.error().kind != ErrorKind::Capsule) return "capsule refusal of the wrong kind";
    if (by_copy.error() != by_move.error()) return "the two parse_capsule overloads refuse differently";
    // Reading moved after std::move is deliberate: on refusal the overload must leave its argument
    // intact.
    if (moved != document) return "a refused document was changed";
    return {};
  }
  const CapsuleV2& capsule = *by_copy;
  if (capsule.document != document || by_move->document != document) return "the record keeps another document";

  // The file form of a valid capsule is valid too.
  const auto reread = parse_json(write_pretty_json(capsule.document));
  if (!reread || !parse_capsule(*reread)) return "the file form of a valid capsule is refused";

  const auto hash = capsule_hash(capsule.document);
  // A Canonical error is tolerated here; canonical_json, for one, refuses floating numbers.
  if (!hash && hash.error().kind != ErrorKind::Canonical) return "capsule_hash refused a valid capsule";
  if (hash) {
    // The advisory zone does not move the digest.
    JsonValue grown = capsule.document;
    // These values need not suit parse_capsule, since grown goes only to capsule_hash.
    grown["proofs"] = JsonValue{JsonValue::Array{JsonValue{"added"}}};
    grown["storage"] = JsonValue{JsonValue::Object{{"x", JsonValue{}}}};
    const auto grown_hash = capsule_hash(grown);
    // A refusal counts too, as the same document hashed without these values.
    if (!grown_hash || *grown_hash != *hash) return "storage or proofs change the capsule digest";
  }
  if (capsule.creator) {
    const auto message = creator_sig_message(capsule.document, capsule.creator->signed_fields);
    if (!message && message.error().kind != ErrorKind::Canonical) return "a validated signed-field list is refused";
  }
  return {};
}

}  // namespace lateryn::fuzz
