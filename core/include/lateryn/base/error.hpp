#pragma once
// The library's one error value: a kind, which names the layer that refused,
// and a message. Shown to people as the kind's prefix followed by the message.

#include <string>
#include <string_view>

namespace lateryn {

enum class ErrorKind { Capsule, Canonical, Beacon, Timelock, Envelope, Open };

std::string_view error_prefix(ErrorKind kind);

struct CoreError {
  ErrorKind kind;
  std::string message;

  // "capsule: must be a JSON object" and the like.
  std::string display() const;

  bool operator==(const CoreError&) const = default;
};

}  // namespace lateryn
