#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"
#include "fuzz/checks.hpp"

namespace lateryn::fuzz {

Finding check_zorb(Input input) {
  (void)is_zorb_container(input);
  (void)check_container(input);
  const auto extracted = extract_capsule_json(input);
  if (!extracted) {
    if (extracted.error().kind != ErrorKind::Capsule) return "container refusal of the wrong kind";
    return {};
  }
  // The entry is stored, so its text is a piece of the archive.
  if (as_text(input).find(*extracted) == std::string_view::npos) return "capsule.json is not a piece of the input";
  if (!is_valid_utf8(*extracted)) return "capsule.json that is not UTF-8 was accepted";

  // Whatever the writer accepts, the reader gives back byte for byte.
  ContainerOptions options;
  options.capsule_json = *extracted;
  const auto rebuilt = build_container(options);
  if (!rebuilt) return {};
  if (!is_zorb_container(*rebuilt)) return "a built container is not recognised";
  const auto again = extract_capsule_json(*rebuilt);
  if (!again || *again != *extracted) return "a built container does not give its capsule.json back";
  if (!check_container(*rebuilt).empty()) return "a built container fails its own check";
  return {};
}

}  // namespace lateryn::fuzz
