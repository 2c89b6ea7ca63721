#pragma once
// The opener pages this project has released: every OPEN-ME.html template a
// build ever wrote into containers (assets/opener-releases/, compiled into the
// library), and the answer to which of them a container's page is filled
// from. A container keeps the page of the build that made it, so a page that
// is the exact fill of a recorded template with the container's own capsule,
// title and beacon is a genuine page of that release; any other page is not
// one this project wrote.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/base/result.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn {

class JsonValue;

// One recorded template.
struct OpenerRelease {
  int number = 0;         // 1, 2, ... in the order the templates shipped
  std::string release;    // the version the program called itself then, e.g. "1.0.1"
  std::string commit;     // the first commit whose build wrote it; empty when not recorded
  std::string date;       // when it first shipped, RFC 3339 in UTC
  std::string sha256;     // of the template, 64 lower-case hex digits
  std::string fill;       // the writer's rules for its placeholders: "v1", "v2", "v3"
  std::vector<std::string> limits;  // what this page cannot do that a later one can
  bool current = false;   // the template this build writes
};

// Every recorded template, oldest first.
Result<std::vector<OpenerRelease>> opener_releases();

// A recorded template's bytes, placeholders open; an error for a number
// that is not recorded.
Result<std::string> opener_release_template(int number);

// What a container offers to tell its page's template.
struct OpenerPageFacts {
  std::string_view page;          // OPEN-ME.html as stored
  std::string_view capsule_json;  // capsule.json as stored
  // The same document already parsed, when the caller holds it; it must be
  // what parse_json gives for capsule_json.
  const JsonValue* capsule_document = nullptr;
  // The page's title, unescaped, as read from its <title> element; absent
  // stands for a container packed without a title.
  std::optional<std::string> title;
  // The container's beacon.json; absent when it has none.
  std::optional<EmbeddedBeacon> beacon;
};

// The recorded template of which `facts.page` is, byte for byte, the fill
// with this capsule, title and beacon under the template's own fill rules;
// nullopt when it is the fill of none. An error when the capsule lacks what
// every writer fills in (unlock.at, one lock's round and id). Candidates are
// chosen by the size their fill would have, so a page costs about one pass
// over it, and no copy of it is made.
Result<std::optional<OpenerRelease>> recognise_opener_page(const OpenerPageFacts& facts);

// The page that template `number` gives for this capsule, title and beacon,
// as the writer of its time wrote it (the page field of `facts` is unused).
Result<std::string> fill_opener_release(int number, const OpenerPageFacts& facts);

}  // namespace lateryn
