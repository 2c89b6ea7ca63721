#pragma once
// Owners for secret bytes (keys, shares, password copies). Every owner wipes
// its bytes with OPENSSL_cleanse when it goes out of scope, so "wiped on every
// path" holds by construction. Copies are explicit; moves wipe the source.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lateryn {

void wipe(std::span<std::uint8_t> bytes);
// Wipes the string's whole buffer, including spare capacity, then empties it.
void wipe(std::string& text);
void wipe(std::vector<std::uint8_t>& bytes);

template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.clear(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.clear();
    }
    return *this;
  }
  ~SecretArray() { clear(); }

  static constexpr std::size_t size() { return N; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  SecretArray clone() const { return SecretArray(span()); }
  void clear() { wipe(std::span<std::uint8_t>(bytes_)); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// A secret of a size known only at run time; its buffer never reallocates.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit SecretBytes(std::string_view text)
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()),
               reinterpret_cast<const std::uint8_t*>(text.data()) + text.size()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe(bytes_);
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  ~SecretBytes() { wipe(bytes_); }

  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::span<std::uint8_t> span() { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }
  // Wipes and drops the bytes from `size` on; the buffer stays where it is.
  void truncate(std::size_t size) {
    if (size >= bytes_.size()) return;
    wipe(span().subspan(size));
    bytes_.resize(size);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

using Key32 = SecretArray<32>;

// Room a secret text has from the start: more than any password typed or
// pasted, so that growing is the exception.
inline constexpr std::size_t kSecretTextCapacity = 256;

// Text that holds a secret: a password as it is typed, read or handed to a
// job. The buffer is on the heap from the start with kSecretTextCapacity of
// room, never inside the object, so a move hands the buffer over instead of
// copying bytes and leaving them behind. Should the text outgrow its room,
// the contents move to a larger buffer and the old one is wiped before it is
// released. The whole buffer is wiped when the owner goes.
class SecretText {
 public:
  SecretText();
  explicit SecretText(std::string_view text);
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  // Replaces the contents; `text` must not point into this text's buffer.
  SecretText& operator=(std::string_view text);
  ~SecretText();

  // Takes over a plain string that holds a secret (a file read, a decoder's
  // answer); whatever cannot be taken over is wiped in `text`.
  static SecretText adopt(std::string&& text);

  std::string_view view() const { return text_; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
  }
  // The buffer, `capacity() + 1` bytes with the terminating zero, for an editor that writes in place.
  char* data() { return text_.data(); }
  const char* data() const { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  std::size_t capacity() const { return text_.capacity(); }
  bool empty() const { return text_.empty(); }

  void append(std::string_view bytes);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  void pop_back() {
    if (!empty()) resize(size() - 1);
  }
  // Makes the text `size` bytes long; bytes dropped at the end are wiped,
  // bytes added are zero until the caller writes them.
  void resize(std::size_t size);
  // Gives the buffer room for `capacity` bytes, moving (and wiping) as above.
  void reserve(std::size_t capacity);
  // Wipes the whole buffer and empties the text; the room stays for the next one.
  void clear();

  friend bool operator==(const SecretText& text, std::string_view other) { return text.view() == other; }

 private:
  std::string text_;
};

}  // namespace lateryn
