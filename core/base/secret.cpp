#include "lateryn/base/secret.hpp"

#include <openssl/crypto.h>

namespace lateryn {

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
  text.resize(text.capacity());
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void wipe(std::vector<std::uint8_t>& bytes) {
  const std::size_t capacity = bytes.capacity();
  bytes.resize(capacity);
  if (capacity) OPENSSL_cleanse(bytes.data(), capacity);
  bytes.clear();
}

}  // namespace lateryn
