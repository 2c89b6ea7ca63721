#pragma once
// AES-256-GCM over a streamed payload, handed to a caller that moves the
// bytes itself (across threads, for instance). The key never leaves it: the
// cipher is made inside the library for one seal or open and lives only as
// long as the call that hands it out.

#include <cstdint>
#include <memory>
#include <span>

namespace lateryn {

class PayloadCipher {
 public:
  struct State;
  explicit PayloadCipher(std::unique_ptr<State> state);
  ~PayloadCipher();
  PayloadCipher(PayloadCipher&&) noexcept;
  PayloadCipher& operator=(PayloadCipher&&) noexcept;

  // Turns the next bytes of the payload, in order, into `out`, which has
  // in.size() bytes and may be `in` itself. False when the cipher fails.
  bool update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
  // Sealing: the tag over everything updated, once at the end.
  bool finish(std::span<std::uint8_t, 16> tag);
  // Opening: whether `tag` is the tag of everything updated (a constant-time
  // comparison), once at the end.
  bool verify(std::span<const std::uint8_t, 16> tag);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace lateryn
