#include "cli/tool_wording.hpp"

#include "jobs/texts.hpp"

namespace lateryn::cli {

std::string tool_wording(std::string text) {
  if (text == texts::kUnlockNotInFuture) return std::string(texts::kToolUnlockNotInFuture);
  if (text == texts::kNoProof) return std::string(texts::kToolNoProof);
  return text;
}

}  // namespace lateryn::cli
