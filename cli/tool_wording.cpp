/*
 * Replaces a job's text only when the whole of it matches; anything else is returned unchanged.
 */
#include "cli/tool_wording.hpp"

#include "jobs/texts.hpp"

namespace lateryn::cli {

std::string tool_wording(std::string text, std::string_view seal_output) {
  if (text == texts::kUnlockNotInFuture) return std::string(texts::kToolUnlockNotInFuture);
  if (text == texts::kNoProof) return std::string(texts::kToolNoProof);
  // This text is built from the path, so it is rebuilt to compare.
  if (!seal_output.empty() && text == texts::payload_needs_container(seal_output))
    return texts::tool_payload_needs_container(seal_output);
  return text;
}

}  // namespace lateryn::cli
