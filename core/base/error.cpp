/*
 * Builds an error's display text by putting a prefix chosen by its kind before its message.
 */
#include "lateryn/base/error.hpp"

namespace lateryn {

std::string_view error_prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Capsule: return "capsule: ";
    case ErrorKind::Canonical: return "canonical: ";
    case ErrorKind::Beacon: return "beacon: ";
    case ErrorKind::Timelock: return "timelock: ";
    case ErrorKind::Envelope: return "envelope: ";
    case ErrorKind::Open: return "open: ";
  }
  // A kind without a case gets no prefix, leaving the message alone.
  return "";
}

std::string CoreError::display() const {
  std::string text(error_prefix(kind));
  text += message;
  return text;
}

}  // namespace lateryn
