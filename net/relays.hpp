#pragma once
// The public drand HTTP relays that the open screen names and the test fetch
// asks, in the order they are tried. The README inside every container names
// the primary one too; keep them in step.

#include <cstdint>
#include <string>
#include <string_view>

namespace lateryn::net {

inline constexpr std::string_view kPrimaryRelayHost = "api.drand.sh";
inline constexpr std::string_view kSecondaryRelayHost = "drand.cloudflare.com";

inline constexpr std::string_view kPrimaryRelay = "https://api.drand.sh";
inline constexpr std::string_view kSecondaryRelay = "https://drand.cloudflare.com";

// relay + "/" + chain hash + "/public/" + round, where relay is an origin such
// as kPrimaryRelay (tests pass "http://127.0.0.1:PORT").
inline std::string relay_url(std::string_view relay, std::string_view chain_hash, std::uint64_t round) {
  std::string url;
  url.reserve(relay.size() + chain_hash.size() + 32);
  url.append(relay).append("/").append(chain_hash).append("/public/").append(std::to_string(round));
  return url;
}

}  // namespace lateryn::net
