#include "timelock/ibe.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "timelock/bls12381.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::ibe {

namespace {

// Domain tags of tlock's three hashes (GT to bytes, sigma and message to a scalar, sigma to a pad).
constexpr std::string_view kTagH2 = "IBE-H2";
constexpr std::string_view kTagH3 = "IBE-H3";
constexpr std::string_view kTagH4 = "IBE-H4";

// The order r of G1, G2 and GT, big-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0x73, 0xed, 0xa7, 0x53, 0x29, 0x9d, 0x7d, 0x48, 0x33, 0x39, 0xd8, 0x08, 0x09, 0xa1, 0xd8, 0x05,
    0x53, 0xbd, 0xa4, 0x02, 0xff, 0xfe, 0x5b, 0xfe, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01};

// SHA-256 over the concatenation of parts, through a scratch buffer that is wiped afterwards.
class Sha256 {
 public:
  Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256() { wipe(std::span<std::uint8_t>(buffer_)); }
  Sha256& add(std::span<const std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += bytes.size();
    return *this;
  }
  Sha256& add(std::string_view text) { return add(as_bytes(text)); }
  void finish(SecretArray<32>& out) {
    Sha256Digest digest = sha256(std::span<const std::uint8_t>(buffer_.data(), size_));
    std::copy(digest.begin(), digest.end(), out.data());
    wipe(digest);
  }

 private:
  // The longest input is H2's: tag and the GT element.
  std::array<std::uint8_t, 6 + bls::kGtSize> buffer_{};
  std::size_t size_ = 0;
};

// H2: the pad that hides sigma, from the pairing value.
void h2_pad(const blst_fp12& gt, FileKey& pad) {
  auto bytes = bls::gt_to_bytes(gt);
  SecretArray<32> digest;
  Sha256().add(kTagH2).add(bytes).finish(digest);
  wipe(bytes);
  std::copy_n(digest.data(), pad.size(), pad.begin());
}

// H4: the pad that hides the message, from sigma.
void h4_pad(const FileKey& sigma, FileKey& pad) {
  SecretArray<32> digest;
  Sha256().add(kTagH4).add(sigma).finish(digest);
  std::copy_n(digest.data(), pad.size(), pad.begin());
}

bool below_group_order(std::span<const std::uint8_t, 32> big_endian) {
  return std::lexicographical_compare(big_endian.begin(), big_endian.end(), kGroupOrder.begin(), kGroupOrder.end());
}

// H3: the encryption randomness r from sigma and the message, by rejection
// sampling: SHA-256(i as 2 bytes little-endian || SHA-256(tag || sigma || msg)),
// top bit cleared, read big-endian, first value below the group order.
bool h3_scalar(const FileKey& sigma, const FileKey& message, blst_scalar& r) {
  SecretArray<32> seed;
  Sha256().add(kTagH3).add(sigma).add(message).finish(seed);
  SecretArray<32> candidate;
  for (std::uint32_t i = 1; i < 65535; ++i) {
    const std::array<std::uint8_t, 2> counter = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    Sha256().add(counter).add(seed.span()).finish(candidate);
    candidate[0] >>= 1;
    if (below_group_order(candidate.span())) {
      blst_scalar_from_bendian(&r, candidate.data());
      return true;
    }
  }
  return false;
}

void xor_into(FileKey& out, const FileKey& a, std::span<const std::uint8_t> b) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
}

constexpr std::size_t kScalarBits = 255;

// Wipes the named values on every path out of encrypt and decrypt.
struct Wiper {
  std::span<std::uint8_t> a;
  std::span<std::uint8_t> b;
  std::span<std::uint8_t> c;
  ~Wiper() {
    wipe(a);
    wipe(b);
    wipe(c);
  }
};

template <class T>
std::span<std::uint8_t> bytes_of(T& value) {
  return {reinterpret_cast<std::uint8_t*>(&value), sizeof value};
}

}  // namespace

Expected<Ciphertext, std::string> encrypt(std::span<const std::uint8_t> group_public_key, std::uint64_t round,
                                          const FileKey& file_key, const RandomSource& random) {
  const auto master = bls::decode_g2(group_public_key);
  if (!master || blst_p2_affine_is_inf(&*master)) return std::string("invalid group public key");

  FileKey sigma{};
  blst_scalar r{};
  blst_fp12 shared{};
  Wiper wiper{bytes_of(sigma), bytes_of(r), bytes_of(shared)};

  if (!random(sigma)) return std::string("random source failed");
  if (!h3_scalar(sigma, file_key, r)) return std::string("rejection sampling failure");

  Ciphertext out{};
  // U = r·G2.
  blst_p2 u;
  blst_p2_mult(&u, blst_p2_generator(), r.b, kScalarBits);
  blst_p2_compress(out.data(), &u);

  // e(Q_id, master)^r, computed as e(r·Q_id, master): blst has no GT exponentiation.
  const blst_p1_affine q_id = bls::hash_round_to_g1(round);
  blst_p1 q_point;
  blst_p1_from_affine(&q_point, &q_id);
  blst_p1 r_q;
  blst_p1_mult(&r_q, &q_point, r.b, kScalarBits);
  blst_p1_affine r_q_affine;
  blst_p1_to_affine(&r_q_affine, &r_q);
  bls::pairing(shared, r_q_affine, *master);
  wipe(bytes_of(r_q));
  wipe(bytes_of(r_q_affine));

  FileKey pad{};
  h2_pad(shared, pad);
  FileKey v{};
  xor_into(v, sigma, pad);
  h4_pad(sigma, pad);
  FileKey w{};
  xor_into(w, file_key, pad);
  wipe(pad);

  std::copy(v.begin(), v.end(), out.begin() + kPointUSize);
  std::copy(w.begin(), w.end(), out.begin() + kPointUSize + kFileKeySize);
  return out;
}

Expected<FileKey, std::string> decrypt(std::span<const std::uint8_t> signature,
                                       std::span<const std::uint8_t> ciphertext) {
  if (ciphertext.size() != kCiphertextSize) {
    return "ciphertext must be " + std::to_string(kCiphertextSize) + " bytes, got " +
           std::to_string(ciphertext.size());
  }
  const auto key = bls::decode_g1(signature);
  if (!key) return std::string("invalid round signature point");
  return decrypt(*key, ciphertext);
}

namespace {

// The decryption into `message`, which is wiped when it fails; nullopt on success.
std::optional<std::string> decrypt_into(const blst_p1_affine& signature, std::span<const std::uint8_t> ciphertext,
                                        FileKey& message) {
  if (ciphertext.size() != kCiphertextSize) {
    return "ciphertext must be " + std::to_string(kCiphertextSize) + " bytes, got " +
           std::to_string(ciphertext.size());
  }
  // Only the curve is checked here. The consistency check below proves U = r·G2,
  // which lies in G2; a U outside the subgroup can never pass it, and the
  // subgroup is examined only then, to name the fault.
  const auto u = bls::decode_g2_on_curve(ciphertext.first(kPointUSize));
  if (!u) return std::string("invalid ciphertext point");

  FileKey sigma{};
  blst_scalar r{};
  blst_fp12 shared{};
  Wiper wiper{bytes_of(sigma), bytes_of(r), bytes_of(shared)};

  bls::pairing(shared, signature, *u);
  FileKey pad{};
  h2_pad(shared, pad);
  xor_into(sigma, pad, ciphertext.subspan(kPointUSize, kFileKeySize));
  h4_pad(sigma, pad);
  xor_into(message, pad, ciphertext.subspan(kPointUSize + kFileKeySize, kFileKeySize));
  wipe(pad);

  // Consistency: U must be r·G2 for the r that sigma and the message give.
  bool consistent = h3_scalar(sigma, message, r);
  if (consistent) {
    blst_p2 expected;
    blst_p2_mult(&expected, blst_p2_generator(), r.b, kScalarBits);
    blst_p2 given;
    blst_p2_from_affine(&given, &*u);
    consistent = blst_p2_is_equal(&expected, &given);
  }
  if (!consistent) {
    wipe(message);
    if (!blst_p2_affine_in_g2(&*u)) return std::string("invalid ciphertext point");
    return std::string("invalid proof: rP check failed");
  }
  return std::nullopt;
}

}  // namespace

Expected<FileKey, std::string> decrypt(const blst_p1_affine& signature, std::span<const std::uint8_t> ciphertext) {
  // The file key is made inside the returned value: a local copy of it
  // would stay behind on the stack.
  Expected<FileKey, std::string> result{FileKey{}};
  if (auto refusal = decrypt_into(signature, ciphertext, result.value())) result = std::move(*refusal);
  return result;
}

}  // namespace lateryn::ibe
