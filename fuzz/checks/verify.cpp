#include <algorithm>

#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/capsule/verify.hpp"
#include "fuzz/checks.hpp"

namespace lateryn::fuzz {

Finding check_verify(Input input) {
  const auto document = parse_json(as_text(input));
  if (!document) return {};
  const VerifyReport report = verify(*document);
  const auto failed =
      static_cast<std::size_t>(std::count(report.checks.begin(), report.checks.end(), CheckStatus::Fail));
  if (report.valid != (failed == 0)) return "validity disagrees with the failed checks";
  // A failed check gives at least one error (one per offending lock, say); a passing report none.
  if (report.errors.size() < failed || (failed == 0) != report.errors.empty())
    return "errors disagree with the failed checks";
  return {};
}

}  // namespace lateryn::fuzz
