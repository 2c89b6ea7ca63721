#pragma once
// The delivery owner's Ed25519 key, kept in owner-key.json in the
// configuration folder. The file is created once, readable and writable by
// its owner only, and never replaced: losing the key would orphan every
// capsule registered with it.

#include <filesystem>
#include <string>

#include "lateryn/crypto/ed25519.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::net {

inline constexpr const char* kOwnerKeyFileName = "owner-key.json";

struct OwnerKey {
  Ed25519Seed seed;
  Ed25519PublicKey public_key{};
};

// Reads the key from config_folder/owner-key.json, or creates the folder and
// the file with a fresh key when the file does not exist. The error is the
// reason shown after "не удалось загрузить ключ владельца: ".
Expected<OwnerKey, std::string> load_or_create_owner_key(const std::filesystem::path& config_folder,
                                                          const RandomSource& random = os_random());

// The file text: {"v": 1, "type": "ed25519", "privateKey": hex}, two-space
// indentation, no final newline.
SecretText owner_key_file_text(const Ed25519Seed& seed);

}  // namespace lateryn::net
