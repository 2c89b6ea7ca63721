#include "net/owner_key.hpp"

#include <cerrno>
#include <system_error>

#include "jobs/app_error.hpp"
#include "jobs/file_io.hpp"
#include "jobs/unlock_text.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::net {
namespace {

// The decoder's own description of bad hex.
std::string hex_fault(std::string_view text) {
  if (text.size() % 2 != 0) return "Odd number of digits";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_hex(text.substr(i, 1))) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      std::string shown = byte >= 0x20 && byte < 0x7f ? std::string(1, text[i]) : "\\x" + to_hex({&byte, 1});
      return "Invalid character '" + shown + "' at position " + std::to_string(i);
    }
  }
  return "invalid hex";
}

Expected<OwnerKey, std::string> key_from_file_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::string("owner-key.json is corrupt");
  const JsonValue* version = parsed->find("v");
  const JsonValue* type = parsed->find("type");
  const JsonValue* private_key = parsed->find("privateKey");
  // The values of v and type are not interpreted, only their presence and types.
  if (version == nullptr || !version->as_unsigned() || type == nullptr || !type->is_string() ||
      private_key == nullptr || !private_key->is_string()) {
    return std::string("owner-key.json is corrupt");
  }
  // The parsed copy of the key is ours: wipe it before the value is freed.
  auto& hex_text = const_cast<std::string&>(*private_key->as_string());
  const SecretText trimmed = SecretText::adopt(jobs::trim(hex_text));
  wipe(hex_text);

  // Decoded straight into the key's own owner: no other copy of the bytes.
  const std::string_view hex = trimmed.view();
  if (hex.size() % 2 != 0 || !is_hex(hex)) return "owner key not hex: " + hex_fault(hex);
  if (hex.size() != 2 * 32) return std::string("owner key must be 32 bytes");

  OwnerKey key;
  from_hex_into(hex, key.seed.span());
  auto public_key = ed25519_public_key(key.seed);
  if (!public_key) return public_key.error().message;
  key.public_key = *public_key;
  return key;
}

}  // namespace

SecretText owner_key_file_text(const Ed25519Seed& seed) {
  SecretText text("{\n  \"v\": 1,\n  \"type\": \"ed25519\",\n  \"privateKey\": \"");
  constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t byte : seed.span()) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  text.append("\"\n}");
  return text;
}

Expected<OwnerKey, std::string> load_or_create_owner_key(const std::filesystem::path& config_folder,
                                                          const RandomSource& random) {
  const std::filesystem::path path = config_folder / kOwnerKeyFileName;
  // Two rounds at most: when another copy of the program creates the file
  // between our read and our create, the second round reads its key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto existing = jobs::read_whole_file(path);
    if (existing) {
      const SecretText text = SecretText::adopt(std::move(*existing));
      return key_from_file_text(text.view());
    }
    // ENOTDIR: a component of the folder path is a file, so the key cannot exist either.
    if (existing.error() != ENOENT && existing.error() != ENOTDIR) return jobs::os_error_text(existing.error());

    Ed25519Seed seed;
    if (!random(seed.span())) return std::string("cannot generate owner key");
    std::error_code folder_error;
    std::filesystem::create_directories(config_folder, folder_error);
    if (folder_error) return std::string("cannot create state dir for owner key");

    // Written whole or not at all, and never over a key that appeared meanwhile.
    const SecretText text = owner_key_file_text(seed);
    const auto written = jobs::write_new_file(path, text.bytes(), 0600);
    if (!written && written.error() == EEXIST) continue;
    if (!written) return std::string("cannot write owner key");

    OwnerKey key;
    auto public_key = ed25519_public_key(seed);
    if (!public_key) return public_key.error().message;
    key.seed = std::move(seed);
    key.public_key = *public_key;
    return key;
  }
  return std::string("cannot write owner key");
}

}  // namespace lateryn::net
