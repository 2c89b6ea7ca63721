#include "lateryn/base/secret.hpp"

#include <algorithm>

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

SecretText::SecretText() { text_.reserve(kSecretTextCapacity); }

SecretText::SecretText(std::string_view text) : SecretText() { append(text); }

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe(text_);
    text_ = std::move(other.text_);
    wipe(other.text_);  // may hold our old buffer now
  }
  return *this;
}

SecretText& SecretText::operator=(std::string_view text) {
  const std::size_t old_size = size();
  reserve(text.size());
  text_.assign(text);
  if (old_size > text.size()) OPENSSL_cleanse(text_.data() + text.size(), old_size - text.size());
  return *this;
}

SecretText::~SecretText() { wipe(text_); }

SecretText SecretText::adopt(std::string&& text) {
  SecretText owner;
  // A buffer of its own on the heap is taken as it is; text kept inside
  // the string object (a short one) is copied and then wiped there.
  if (text.capacity() >= kSecretTextCapacity) std::swap(owner.text_, text);
  else owner.append(text);
  wipe(text);
  return owner;
}

void SecretText::append(std::string_view bytes) {
  if (size() + bytes.size() > capacity()) reserve(std::max(size() + bytes.size(), 2 * capacity()));
  text_.append(bytes);
}

void SecretText::resize(std::size_t new_size) {
  if (new_size > capacity()) reserve(std::max(new_size, 2 * capacity()));
  if (new_size < size()) OPENSSL_cleanse(text_.data() + new_size, size() - new_size);
  text_.resize(new_size);
}

void SecretText::reserve(std::size_t wanted) {
  wanted = std::max(wanted, kSecretTextCapacity);
  if (capacity() >= wanted) return;
  std::string larger;
  larger.reserve(wanted);
  larger.append(text_);
  wipe(text_);
  text_.swap(larger);
  // `larger` holds the old, wiped buffer now and releases it.
}

void SecretText::clear() { wipe(text_); }

}  // namespace lateryn
