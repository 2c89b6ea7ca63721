// Makes the opener pages that the browser tests open, the way the desktop
// program makes them: each capsule sealed by seal_capsule, each container
// built by build_container, and each page taken out of the container's bytes.
//
// usage: make_opener_fixtures DIR
//
// DIR receives, per case, <case>.html (the container's OPEN-ME.html),
// <case>.zorb and <case>.capsule.json, and one fixtures.json in the shape
// tests/browser/fixtures.mjs reads. Every capsule but "future" is
// sealed to the first second of drand quicknet round 1000.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "lateryn/capsule/seal.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The unlock time and the embedded beacon both use this round, so the embedded signature is the
// one that opens those capsules.
constexpr std::uint64_t kRound = 1000;
constexpr std::string_view kRound1000Signature = quicknet::kRound1000.signature;
constexpr std::string_view kRound1000Randomness = quicknet::kRound1000.randomness;

// Ends the program with status 1. Being noreturn, it lets entry_text finish on a call to it
// without a return value.
[[noreturn]] void fail(const std::string& why) {
  std::cerr << "make_opener_fixtures: " << why << "\n";
  std::exit(1);
}

// Appends the highest byte first, as PNG wants its numbers: 13 becomes 0, 0, 0, 13.
void put_be32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length.
void png_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  // An offset and not a pointer, because the inserts below may move the buffer.
  const std::size_t body = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + body, static_cast<uInt>(out.size() - body))));
}

// A 4 x 3 RGB image, eight bits a channel.
Bytes tiny_png() {
  constexpr std::uint32_t width = 4, height = 3;
  Bytes header;
  put_be32(header, width);
  put_be32(header, height);
  // Bit depth 8 and colour type 2 (RGB), then the standard compression and filter methods and no
  // interlacing. With the two sizes this makes the 13 bytes of an IHDR chunk.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  Bytes rows;
  // Each row is one filter byte and 4 x 3 colour bytes, 13 in all, so the image is 39 bytes before
  // compression. The colours reach at most 120 and fit a byte.
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);  // no filter
    for (std::uint32_t x = 0; x < width; ++x)
      rows.insert(rows.end(), {200, static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(60 * y)});
  }
  Bytes idat(compressBound(static_cast<uLong>(rows.size())));
  // Goes in as the room available and comes back as the length written; the resize below then cuts
  // off the unused tail.
  uLongf idat_size = static_cast<uLongf>(idat.size());
  if (compress(idat.data(), &idat_size, rows.data(), static_cast<uLong>(rows.size())) != Z_OK)
    fail("deflate failed");
  idat.resize(idat_size);

  Bytes png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  png_chunk(png, "IHDR", header);
  png_chunk(png, "IDAT", idat);
  png_chunk(png, "IEND", {});
  return png;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reads a little-endian number of up to four bytes, starting from the last: 50 4b 03 04 gives
// 0x04034b50. It does not check the range, so the caller must know that the bytes exist.
std::uint32_t le(std::span<const std::uint8_t> bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// The content of a stored entry, found by walking the local headers the way
// a recipient's unzip tool would see them.
std::string entry_text(std::span<const std::uint8_t> zip, std::string_view wanted) {
  std::size_t at = 0;
  // A local header has 30 fixed bytes, and this test covers every fixed field read below. The walk
  // ends at the first other signature, which in a ZIP file is normally the central directory.
  while (at + 30 <= zip.size() && le(zip, at, 4) == 0x04034b50) {
    // Method 0 means stored. Only then are the bytes in the entry the content itself.
    if (le(zip, at + 8, 2) != 0) fail("container entry is compressed");
    const std::size_t size = le(zip, at + 18, 4);
    const std::size_t name_size = le(zip, at + 26, 2);
    // The content follows the name and the extra field. For OPEN-ME.html, 12 bytes long, with no
    // extra field, it starts 42 bytes after the header.
    const std::size_t data = at + 30 + name_size + le(zip, at + 28, 2);
    // Comes before the name is compared, so both slices taken below lie inside the container.
    if (data + size > zip.size()) fail("container entry runs past the end");
    if (as_text(zip.subspan(at + 30, name_size)) == wanted) return std::string(as_text(zip.subspan(data, size)));
    at = data + size;
  }
  fail("container has no " + std::string(wanted));
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so the check after it also catches a write that fails only at the
  // end, such as on a full disk.
  file.close();
  if (!file) fail("cannot write " + path.string());
}

// The key names the output files and the manifest entry, and goes into the password and title, so
// it must be unique among the cases.
struct Case {
  std::string key;
  std::string name;                 // the file name in the metadata
  std::optional<std::string> mime;  // absent: the page guesses it from the name
  Bytes payload;
  std::int64_t unlock_at;  // Unix seconds
  bool embed_beacon = false;
};

// Seals one case, builds its container, writes its three files and returns its manifest entry. A
// failure in any step ends the program.
JsonValue make_case(const Case& c, const std::filesystem::path& dir) {
  // The password differs for each case, and its check mark is outside ASCII, so the page must
  // encode it as UTF-8 just as the sealing did.
  const std::string password = "pw-" + c.key + "-✓";
  JsonValue metadata;
  metadata["name"] = c.name;
  if (c.mime) metadata["mime"] = *c.mime;
  metadata["createdAt"] = "2024-05-06T07:08:09Z";
  metadata["timezone"] = "UTC+00:00";

  SealRequest request;
  request.beacons.push_back({"drand-quicknet", quicknet_chain()});
  request.unlock_at = OffsetDateTime{c.unlock_at, 0, 0};
  request.metadata = metadata;
  request.plaintext = c.payload;
  request.password = as_bytes(password);
  auto capsule = seal_capsule(request);
  if (!capsule) fail(c.key + ": sealing failed: " + capsule.error().display());
  const std::string capsule_text = write_pretty_json(capsule->document);

  ContainerOptions options;
  options.capsule_json = capsule_text;
  // The angle brackets put markup characters into the title, which the page must show as text.
  options.title = "Test <" + c.key + ">";
  // The beacon is that of kRound, so a case may set this only if it unlocks at that round.
  if (c.embed_beacon)
    options.embedded_beacon =
        EmbeddedBeacon{kRound, std::string(kRound1000Signature), std::string(kRound1000Randomness)};
  auto container = build_container(options);
  if (!container) fail(c.key + ": container: " + container.error().display());

  const std::string page = c.key + ".html";
  write_file(dir / page, entry_text(*container, "OPEN-ME.html"));
  write_file(dir / (c.key + ".zorb"), as_text(*container));
  // The same text that went into the container, so the separate file and the embedded capsule come
  // from one sealing.
  write_file(dir / (c.key + ".capsule.json"), capsule_text);

  JsonValue entry;
  entry["page"] = page;
  entry["password"] = password;
  entry["name"] = c.name;
  // Hex lets JSON carry any payload, the binary one included, for a byte-by-byte comparison.
  entry["payloadHex"] = to_hex(c.payload);
  entry["unlockAt"] = capsule->unlock_at;
  // The request names a single beacon, so the front one holds the round chosen for the unlock
  // time.
  entry["round"] = JsonValue::from_unsigned(capsule->beacons.front().round);
  return entry;
}

int run(const std::filesystem::path& dir) {
  std::error_code error;
  // A folder that already exists is no error, so the program can be run again on the same DIR.
  std::filesystem::create_directories(dir, error);
  if (error) fail("cannot create " + dir.string() + ": " + error.message());

  const std::int64_t round_1000 = round_instant(quicknet_chain(), kRound);  // 2023-08-23T15:59:24Z
  const auto year_2036 = parse_rfc3339("2036-01-01T00:00:00Z");
  Bytes binary(700);
  // 37 is odd, so the first 256 bytes take each value once, starting 11, 48, 85. The payload thus
  // holds zeros and sequences that are not valid UTF-8.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>((i * 37 + 11) % 256);

  const std::vector<Case> cases = {
      {"text", "letter.txt", std::nullopt,
       text_bytes("Dear future me,\nthe capsule opened. — Привет из прошлого!\n"), round_1000},
      {"image", "picture.png", "image/png", tiny_png(), round_1000},
      {"binary", "data.bin", "application/octet-stream", binary, round_1000},
      {"embedded", "note.txt", std::nullopt, text_bytes("opened with the embedded beacon"), round_1000, true},
      {"future", "later.txt", std::nullopt, text_bytes("not before 2036"), year_2036->unix_seconds},
  };
  JsonValue manifest;
  // A failing case exits inside make_case, so fixtures.json is written only after every case has
  // its files.
  for (const Case& c : cases) manifest[c.key] = make_case(c, dir);
  write_file(dir / "fixtures.json", write_pretty_json(manifest) + "\n");
  std::cout << "wrote " << cases.size() << " opener fixtures to " << dir.string() << "\n";
  return 0;
}

}  // namespace
}  // namespace lateryn::test

int main(int argc, char** argv) {
  // Wrong usage returns 2, apart from the 1 that a failed step gives.
  if (argc != 2) {
    std::cerr << "usage: make_opener_fixtures DIR\n";
    return 2;
  }
  return lateryn::test::run(argv[1]);
}
