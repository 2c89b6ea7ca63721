// The lateryn tool as a user runs it: the real program, real files, real
// drand quicknet signatures, a real ZIP tool and a real terminal.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lateryn/base/json.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {
namespace {

const std::string kTool = LATERYN_CLI;
const std::string kUnzip = "/usr/bin/unzip";

// The bytes of one member of a ZIP file, as `unzip -p` prints them. Windows
// has no unzip (and under wine its programs cannot start Linux ones), so
// there a reader of stored members, all a container holds, stands in.
std::string unzip_member(const std::string& zip, const std::string& member) {
#ifndef _WIN32
  return run_program(kUnzip, {"-p", zip, member}).out;
#else
  const std::string bytes = read_text(std::filesystem::path(std::u8string(zip.begin(), zip.end())));
  const auto number = [&](std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return static_cast<std::size_t>(value);
  };
  // The end record, then the central directory it points to.
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return {};
  std::size_t entry = number(end + 16, 4);
  for (std::size_t i = 0, count = number(end + 10, 2); i < count; ++i) {
    const std::size_t name_size = number(entry + 28, 2);
    if (bytes.compare(entry + 46, name_size, member) == 0) {
      if (number(entry + 10, 2) != 0) return {};  // compressed: not what a container holds
      const std::size_t local = number(entry + 42, 4);
      const std::size_t data = local + 30 + number(local + 26, 2) + number(local + 28, 2);
      return bytes.substr(data, number(entry + 20, 4));
    }
    entry += 46 + name_size + number(entry + 30, 2) + number(entry + 32, 2);
  }
  return {};
#endif
}

const std::string kRound1000Signature(quicknet::kRound1000.signature);
const std::string kRound1000Randomness(quicknet::kRound1000.randomness);
const std::string kRound12040883Signature(quicknet::kRound12040883.signature);
constexpr const char* kPayload = "Письмо в будущее.\nСтрока вторая.\n";
constexpr const char* kNoTerminal =
    "нет терминала для ввода пароля — укажите --password-file FILE (\"-\" — стандартный ввод)\n";

// No controlling terminal: nothing can be asked interactively.
const RunOptions kDetached{.input = {}, .new_session = true};

RunResult lateryn(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(kTool, args, options);
}

// "YYYY-MM-DD HH:MM:SS" of the current UTC second.
std::string current_second_text() {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const CivilDateTime c = civil_from_unix(now);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return text;
}

// One capsule sealed by the tool for the whole suite (each seal costs a 64 MiB
// Argon2id derivation), its capsule.json taken out with unzip, and the files
// a user would have at hand: beacon answers and a password file.
class LaterynTool : public ::testing::Test {
 protected:
  static inline TempFolder* shared = nullptr;
  static inline RunResult sealed;
  static inline std::string capsule_zorb, capsule_json, beacon_1000, beacon_other, password_file;

  static void SetUpTestSuite() {
    shared = new TempFolder();
    const TempFolder& f = *shared;
    write_text(f / "letter.txt", kPayload);
    beacon_1000 = f / "round-1000.json";
    write_text(beacon_1000, std::string("{\"round\":1000,\"randomness\":\"") + kRound1000Randomness +
                                "\",\"signature\":\"" + kRound1000Signature + "\"}\n");
    beacon_other = f / "round-12040883.json";
    write_text(beacon_other, std::string("{\"round\":12040883,\"signature\":\"") + kRound12040883Signature + "\"}");
    password_file = f / "password.txt";
    write_text(password_file, "correct horse\r\nsecond line is not part of it\n");
    capsule_zorb = f / "letter.zorb";
    // The password comes from standard input; only its first line counts.
    sealed = lateryn({"seal", f / "letter.txt", "--at", "2023-08-23 15:59:24", "--allow-past", "--out", capsule_zorb,
                      "--title", "Письмо", "--password-file", "-"},
                     {.input = "correct horse\nnot this\n"});
    capsule_json = f / "capsule.json";
    write_text(capsule_json, unzip_member(capsule_zorb, "capsule.json"));
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  void SetUp() override { ASSERT_EQ(sealed.exit_code, 0) << sealed.err; }

  // A copy of the shared capsule in a folder of the test's own.
  static std::string capsule_in(const TempFolder& folder, const std::string& name = "letter.zorb") {
    std::filesystem::copy_file(capsule_zorb, folder / name);
    return folder / name;
  }

  static std::string capsule_hash_line() { return sealed.out.substr(0, sealed.out.find('\n', sealed.out.find('\n') + 1)); }
};

TEST_F(LaterynTool, SealPrintsTheFourLineReport) {
  const auto lines_end = sealed.out.find("\ncapsuleHash: sha256:");
  ASSERT_NE(lines_end, std::string::npos) << sealed.out;
  EXPECT_EQ(sealed.out.substr(0, lines_end), "Капсула записана: " + capsule_zorb);
  const std::string tail =
      "\nОткроется: 2023-08-23T15:59:24Z (round 1000)\n"
      "Капсулу можно публиковать где угодно — из процесса вышел только шифротекст.\n";
  EXPECT_EQ(sealed.out.substr(sealed.out.size() - tail.size()), tail);
  EXPECT_EQ(sealed.out.size(), lines_end + std::string("\ncapsuleHash: sha256:").size() + 64 + tail.size());
  EXPECT_EQ(sealed.err, "");
}

TEST_F(LaterynTool, OpensWithTheRealBeaconFile) {
  TempFolder folder;
  const std::string capsule = capsule_in(folder);
  const RunResult opened = lateryn({"open", capsule, "--proof", beacon_1000, "--password-file", password_file});
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  const std::string head = "Открыто: " + std::to_string(std::string(kPayload).size()) + " байт → " +
                           (folder / "letter.txt") + "\nМетаданные: {";
  EXPECT_EQ(opened.out.substr(0, head.size()), head);
  const JsonValue metadata = parse_json(opened.out.substr(head.size() - 1)).value();
  EXPECT_EQ(*metadata.find("name")->as_string(), "letter.txt");
  EXPECT_EQ(*metadata.find("title")->as_string(), "Письмо");
  EXPECT_EQ(opened.err, "");
  EXPECT_EQ(read_text(folder / "letter.txt"), kPayload);
}

TEST_F(LaterynTool, RefusalsHaveExactTexts) {
  TempFolder folder;
  const std::string capsule = capsule_in(folder);
  write_text(folder / "wrong.txt", "Correct horse\n");
  write_text(folder / "empty.txt", "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"open", capsule, "--proof", beacon_1000, "--password-file", folder / "wrong.txt"},
       "ОТКАЗ: envelope: decryption failed (wrong password or corrupted data)\n"},
      {{"open", capsule, "--proof", beacon_other, "--password-file", password_file},
       "ОТКАЗ: open: no beacon could unlock the capsule (anyOf). drand-quicknet: beacon: beacon is for round "
       "12040883, capsule lock needs round 1000\n"},
      // An empty PROOF leaves the lock without proof.
      {{"open", capsule, "--proof", "", "--password-file", password_file},
       "ОТКАЗ: не передан ни один Beacon Proof — отсутствует фактор времени. lateryn не выполняет сетевых "
       "операций: получите подпись раунда сами (команды curl — в «lateryn help open») и передайте её в --proof.\n"},
      {{"open", capsule, "--proof", beacon_1000, "--password-file", folder / "empty.txt"},
       "пароль пуст — введите пароль\n"},
      {{"open", capsule, "--proof", beacon_1000, "--password-file", folder / "none.txt"},
       "не удалось прочитать файл пароля " + (folder / "none.txt") + ": No such file or directory (os error 2)\n"},
      // A capsule that does not load fails with the job's text, before any password is asked for.
      {{"open", folder / "none.zorb", "--proof", beacon_1000},
       "не удалось прочитать " + (folder / "none.zorb") + ": No such file or directory (os error 2)\n"},
      // Refusals that do not depend on the password come without asking for one.
      {{"seal", folder / "empty.txt", "--at", "2036-01-01 00:00:00"}, "файл пуст — запечатывать нечего\n"},
      {{"seal", capsule, "--at", "2036-1-1 0:0:0"},
       "дата открытия должна быть в формате YYYY-MM-DD H:M:S (UTC), например 2036-01-01 00:00:00, получено "
       "\"2036-1-1 0:0:0\"\n"},
      {{"seal", capsule, "--at", "2020-01-01T00:00:00+03:00"},
       "дата открытия не в будущем — такая капсула открывается сразу. Флаг --allow-past — только для тестов.\n"},
      // Nor is the current second: refused before any password is asked for, as the job refuses it.
      {{"seal", capsule, "--at", current_second_text()},
       "дата открытия не в будущем — такая капсула открывается сразу. Флаг --allow-past — только для тестов.\n"},
      // The tool names its own option where the window names its choice.
      {{"seal", capsule, "--at", "2036-01-01 00:00:00", "--payload-bin", "--out", folder / "capsule.json"},
       (folder / "capsule.json") +
           ": файл больше 25 МиБ (или указан --payload-bin) не помещается в капсулу .json — укажите в --out путь "
           "с расширением .zorb: зашифрованные данные лягут в контейнер как payload.bin\n"},
      // The only copy is never replaced by its capsule, and no password is asked for.
      {{"seal", folder / "wrong.txt", "--at", "2036-01-01 00:00:00", "--out", folder / "wrong.txt"},
       "капсула не может быть записана поверх исходного файла " + (folder / "wrong.txt") +
           " — это единственная копия; укажите для капсулы другой путь\n"},
      {{"seal", folder / "none.txt", "--at", "2036-01-01 00:00:00"},
       "не удалось прочитать файл " + (folder / "none.txt") +
           "\n\nCaused by:\n    No such file or directory (os error 2)\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = lateryn(c.args, kDetached);
    EXPECT_EQ(result.exit_code, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"empty.txt", "letter.zorb", "wrong.txt"}));

  // More proofs than the capsule has locks is a mistake in the command line.
  const RunResult too_many = lateryn({"open", capsule, "--proof", beacon_1000, "--proof", beacon_1000}, kDetached);
  EXPECT_EQ(too_many.exit_code, 2);
  EXPECT_EQ(too_many.err.rfind("lateryn: 2 proofs given, but the capsule has 1 lock(s)\n\nusage: lateryn open", 0), 0u)
      << too_many.err;
}

TEST_F(LaterynTool, SealReplacesAFileOnlyWithForce) {
  TempFolder folder;
  const std::string earlier = capsule_in(folder, "earlier.zorb");
  write_text(folder / "notes.json", "");
  std::vector<std::string> taken = {earlier, folder / "notes.json"};
#ifndef _WIN32
  // A link that points nowhere is still something a user put there.
  std::filesystem::create_symlink(folder / "nowhere", folder / "link.zorb");
  taken.push_back(folder / "link.zorb");
#endif
  const std::string before = read_text(earlier);
  for (const std::string& out : taken) {
    // Refused before any password is asked for: there is no terminal and no password file.
    const RunResult refused = lateryn({"seal", capsule_zorb, "--at", "2036-01-01 00:00:00", "--out", out}, kDetached);
    EXPECT_EQ(refused.exit_code, 1) << out;
    EXPECT_EQ(refused.err, out + " уже существует — lateryn seal не заменяет файлы без --force; укажите другой путь "
                                 "в --out или добавьте --force, чтобы заменить его\n");
    EXPECT_EQ(refused.out, "");
  }
  // The calendar reminder's file is kept the same way.
  const RunResult reminder = lateryn(
      {"seal", capsule_zorb, "--at", "2036-01-01 00:00:00", "--out", folder / "new.zorb", "--ics", folder / "notes.json"},
      kDetached);
  EXPECT_EQ(reminder.exit_code, 1);
  EXPECT_EQ(reminder.err, (folder / "notes.json") + " уже существует — lateryn seal не заменяет файлы без --force; "
                                                    "укажите другой путь в --ics или добавьте --force, чтобы заменить его\n");
  // Not even --force lets the reminder replace the input or the capsule.
  const std::string input = folder / "input.txt";
  write_text(input, kPayload);
  for (const std::string& ics : {input, earlier}) {
    const RunResult over = lateryn(
        {"seal", input, "--at", "2036-01-01", "--out", earlier, "--force", "--ics", ics, "--password-file", password_file});
    EXPECT_EQ(over.exit_code, 2) << ics;
    EXPECT_EQ(over.err.rfind("lateryn: --ics must name a file other than INPUT and the capsule\n", 0), 0u) << over.err;
  }
  EXPECT_EQ(read_text(input), kPayload);
  EXPECT_EQ(read_text(earlier), before);
  EXPECT_EQ(read_text(folder / "notes.json"), "");

  const RunResult forced = lateryn(
      {"seal", capsule_zorb, "--at", "2036-01-01 00:00:00", "--out", earlier, "--force", "--password-file", password_file});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out.rfind("Капсула записана: " + earlier + "\n", 0), 0u) << forced.out;
  EXPECT_NE(read_text(earlier), before);
  EXPECT_EQ(lateryn({"verify", earlier}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "new.zorb"));
}

TEST_F(LaterynTool, ContainerAndExtractedCapsuleVerifyAlike) {
  // The same report but for the container's own verdict, which a bare document has not.
  const auto without_container = [](std::string out) {
    for (const std::string_view part : {std::string_view("контейнер           ✓ pass\n"),
                                        std::string_view(",\"container\":{\"status\":\"pass\",\"warnings\":[],\"errors\":[]}"),
                                        std::string_view(",\"container\":null")}) {
      if (const auto at = out.find(part); at != std::string::npos) out.erase(at, part.size());
    }
    return out;
  };
  for (const char* mode : {"text", "json"}) {
    std::vector<std::string> zorb_args = {"verify", capsule_zorb};
    std::vector<std::string> json_args = {"verify", capsule_json};
    if (std::string(mode) == "json") {
      zorb_args.push_back("--json");
      json_args.push_back("--json");
    }
    const RunResult from_zorb = lateryn(zorb_args);
    const RunResult from_json = lateryn(json_args);
    EXPECT_EQ(from_zorb.exit_code, 0) << mode;
    EXPECT_EQ(from_json.exit_code, 0) << mode;
    EXPECT_NE(from_zorb.out, without_container(from_zorb.out)) << mode;
    EXPECT_EQ(without_container(from_zorb.out), without_container(from_json.out)) << mode;
    EXPECT_EQ(from_zorb.err, "");
  }
  const std::string hash = sealed.out.substr(sealed.out.find("sha256:"), 71);
  const RunResult text = lateryn({"verify", capsule_zorb});
  EXPECT_EQ(text.out,
            "identity\n" + hash +
                "\n"
                "Дата открытия: 2023-08-23 15:59:24 UTC · round 1000 · уже доступна\n"
                "Дата создания и метаданные: зашифрованы (metaEnc) — видны только после открытия обоими факторами.\n"
                "формат              ✓ pass\n"
                "алгоритмы           ✓ pass\n"
                "пороги KDF          ✓ pass\n"
                "дата открытия       ✓ pass\n"
                "маяки               ✓ pass\n"
                "хеш payload         ✓ pass\n"
                "подпись создателя   — skipped\n"
                "storage proof       — skipped\n"
                "контейнер           ✓ pass\n"
                "предупреждение: creatorSignature: capsule carries no creator block (not claimed)\n"
                "предупреждение: storageProof: capsule lists no storage entries (not claimed)\n"
                "VALID — ни одна проверка не провалена.\n");

  const RunResult json = lateryn({"verify", capsule_zorb, "--json"});
  EXPECT_EQ(json.out,
            "{\"capsuleHash\":\"" + hash +
                "\",\"valid\":true,\"checks\":{\"format\":\"pass\",\"algorithms\":\"pass\",\"kdfFloors\":\"pass\","
                "\"unlockDate\":\"pass\",\"beacons\":\"pass\",\"payloadHash\":\"pass\",\"creatorSignature\":"
                "\"skipped\",\"storageProof\":\"skipped\"},\"warnings\":[\"creatorSignature: capsule carries no "
                "creator block (not claimed)\",\"storageProof: capsule lists no storage entries (not claimed)\"],"
                "\"errors\":[],\"creatorKey\":null,\"container\":{\"status\":\"pass\",\"warnings\":[],\"errors\":[]}}\n");
}

// A creator block whose key and R are the neutral point and whose S is zero
// satisfies the signature equation for any document; it must fail, and the
// report says whose key it was.
TEST_F(LaterynTool, VerifyNamesTheCreatorKeyAndRefusesASmallOrderOne) {
  TempFolder folder;
  JsonValue document = parse_json(read_text(capsule_json)).value();
  const std::string key = "01" + std::string(62, '0');
  JsonValue creator;
  creator["type"] = "ed25519";
  creator["publicKey"] = key;
  creator["signature"] = "01" + std::string(126, '0');
  JsonValue::Array fields;
  for (const char* name : {"v", "kind", "alg", "salt", "payload", "unlock", "metaEnc"}) fields.emplace_back(name);
  creator["signedFields"] = JsonValue{std::move(fields)};
  document["creator"] = std::move(creator);
  write_text(folder / "signed.json", write_pretty_json(document));

  const RunResult text = lateryn({"verify", folder / "signed.json"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_NE(text.out.find("подпись создателя   ✗ FAIL · ключ ed25519:" + key + "\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("ошибка: creatorSignature: signature does not verify over the signed fields\n"),
            std::string::npos);
  const RunResult json = lateryn({"verify", folder / "signed.json", "--json"});
  const JsonValue report = parse_json(json.out).value();
  EXPECT_EQ(*report.at_pointer("/checks/creatorSignature")->as_string(), "fail");
  EXPECT_EQ(*report.find("creatorKey")->as_string(), "ed25519:" + key);
}

TEST_F(LaterynTool, VerifyReportsBrokenFiles) {
  TempFolder folder;
  write_text(folder / "notes.txt", "not json");
  write_text(folder / "empty-object.json", "{}");
  for (const char* flag : {"", "--json"}) {
    std::vector<std::string> args = {"verify", folder / "notes.txt"};
    if (*flag) args.push_back(flag);
    const RunResult not_json = lateryn(args);
    EXPECT_EQ(not_json.exit_code, 1);
    EXPECT_EQ(not_json.out, "");
    EXPECT_EQ(not_json.err, "Ошибка: " + (folder / "notes.txt") + " — не валидный JSON: expected ident at line 1 column 2\n");
  }
  const RunResult missing = lateryn({"verify", folder / "none.zorb", "--json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "Ошибка: не удалось прочитать " + (folder / "none.zorb") + ": No such file or directory (os error 2)\n");

  const RunResult invalid = lateryn({"verify", folder / "empty-object.json", "--json"});
  EXPECT_EQ(invalid.exit_code, 1);
  const JsonValue report = parse_json(invalid.out).value();
  EXPECT_FALSE(*report.find("valid")->as_bool());
  EXPECT_EQ(*report.at_pointer("/checks/format")->as_string(), "fail");
  EXPECT_EQ(*report.at_pointer("/checks/storageProof")->as_string(), "skipped");
  EXPECT_EQ(report.find("errors")->as_array()->size(), 1u);
}

// An address-space limit is how a machine short of memory is played; the
// address sanitizer reserves terabytes up front and cannot run under one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimits = false;
#else
constexpr bool kAddressSpaceLimits = true;
#endif
constexpr std::uint64_t kMemoryLimit = std::uint64_t{512} << 20;

// Windows plays that machine with a job's memory limit, which wine accepts
// but does not enforce.
bool under_wine() {
#ifdef _WIN32
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Three hundred strings of 40 KiB are 12 MB of text. Each once kept room for
// the whole rest of the text, together nearly 2 GB: under a 512 MiB limit
// the tool died of it. It reads them in what they take and reports.
TEST(LaterynToolMemory, ManyLongStringsFitInWhatTheyTake) {
  if (!kAddressSpaceLimits) GTEST_SKIP() << "address-space limits do not work under the address sanitizer";
  if (under_wine()) GTEST_SKIP() << "wine does not enforce a job's memory limit";
  TempFolder folder;
  std::string text = "{\"storage\":[";
  const std::string long_string(40 * 1024, 'a');
  for (int i = 0; i < 300; ++i) text += (i ? ",\"" : "\"") + long_string + "\"";
  text += "]}";
  write_text(folder / "long-strings.json", text);
  const RunResult run =
      lateryn({"verify", folder / "long-strings.json"}, {.input = {}, .address_space_limit = kMemoryLimit});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("формат              ✗ FAIL\n"), std::string::npos) << run.out;
}

// A capsule that takes more memory than there is to read is a plain refusal
// from every command that reads it, never an abort: a file larger than any
// capsule (sparse: it takes no disk) is refused by its size before anything
// is read, and a document within that size whose values need more memory
// than the tool may take runs out of memory.
TEST(LaterynToolMemory, RunningOutOfMemoryIsAnAnswer) {
  if (!kAddressSpaceLimits) GTEST_SKIP() << "address-space limits do not work under the address sanitizer";
  if (under_wine()) GTEST_SKIP() << "wine does not enforce a job's memory limit";
  TempFolder folder;
  const std::string huge = folder / "huge.zorb";
  write_text(huge, "");
  std::filesystem::resize_file(huge, std::uint64_t{4} << 30);
  const std::string many = folder / "many.json";
  std::string values = "[";
  for (int i = 0; i < 20'000'000; ++i) values += "0,";
  values.back() = ']';
  write_text(many, values);
  std::string().swap(values);
  write_text(folder / "password.txt", "pw\n");
  const std::string too_large = "не удалось прочитать " + huge + ": больше 54 МиБ — такой капсулы не бывает (это не капсула)\n";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"verify", huge}, "Ошибка: " + too_large},
      {{"open", huge, "--proof", folder / "password.txt", "--password-file", folder / "password.txt"}, too_large},
      {{"verify", many}, "Ошибка: недостаточно памяти\n"},
      {{"open", many, "--proof", folder / "password.txt", "--password-file", folder / "password.txt"},
       "lateryn: недостаточно памяти\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = lateryn(c.args, {.input = {}, .address_space_limit = kMemoryLimit});
    EXPECT_EQ(run.exit_code, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(run.err, c.error) << c.args[0] << " " << c.args[1];
  }
}

#ifndef _WIN32
// FIFOs and devices have no Windows counterpart that a path names.

// A capsule, a proof or a payload.bin that is a FIFO (no writer ever comes)
// or a device that never ends is refused at once with its reason, in the
// memory a capsule may take, by every command that reads it.
TEST_F(LaterynTool, PipesAndDevicesAreRefusedInBoundedMemory) {
  TempFolder folder;
  const std::string zero = folder / "zero.zorb";
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string fifo = folder / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An extracted capsule.json that names payload.bin, and a FIFO in its place.
  std::filesystem::create_directory(folder.path() / "extracted");
  std::string document = read_text(capsule_json);
  const std::size_t hex = document.find("\"ciphertext\": \"") + 15;
  document.replace(hex, document.find('"', hex) - hex, "zorb://payload.bin");
  const std::string extracted = folder / "extracted/capsule.json";
  write_text(extracted, document);
  const std::string payload_fifo = folder / "extracted/payload.bin";
  ASSERT_EQ(::mkfifo(payload_fifo.c_str(), 0600), 0);

  const std::string no_capsule = "больше 116 МиБ — такой капсулы не бывает (это не капсула)";
  const std::string no_proof = "больше 64 КиБ — ответ drand намного короче (это не подпись раунда)";
  const std::string no_payload = payload_fifo + " — не обычный файл (канал, устройство или папка): payload.bin читается только из файла";
  const auto open_args = [&](const std::string& capsule, const std::string& proof) {
    return std::vector<std::string>{"open", capsule, "--proof", proof, "--password-file", password_file};
  };
  const struct {
    std::vector<std::string> args;
    std::string out;  // a line of the report
    std::string err;
  } cases[] = {
      {{"verify", zero}, "", "Ошибка: не удалось прочитать " + zero + ": " + no_capsule + "\n"},
      {open_args(zero, beacon_1000), "", "не удалось прочитать " + zero + ": " + no_capsule + "\n"},
      {open_args(capsule_zorb, zero), "", "не удалось прочитать файл подписи " + zero + ": " + no_proof + "\n"},
      {{"pack", capsule_json, folder / "packed.zorb", "--beacon", zero}, "",
       "не удалось прочитать файл подписи " + zero + ": " + no_proof + "\n"},
      {{"verify", fifo}, "", "Ошибка: " + fifo + " — не валидный JSON: EOF while parsing a value at line 1 column 1\n"},
      {open_args(capsule_zorb, fifo), "",
       "Beacon Proof должен быть JSON вида {\"round\": N, \"signature\": \"<hex>\"} (ответ drand API подходит как есть): "
       "EOF while parsing a value at line 1 column 0\n"},
      {{"verify", extracted}, "ошибка: payloadHash: " + no_payload + "\n", ""},
      {open_args(extracted, beacon_1000), "", no_payload + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    RunOptions options{.input = {}, .timeout = std::chrono::seconds(30)};
    if (kAddressSpaceLimits) options.address_space_limit = kMemoryLimit;
    const RunResult run = lateryn(c.args, options);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.err);
    if (!c.out.empty()) {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
  }
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"extracted", "fifo.json", "zero.zorb"}));
}

// The size of the pending file the tool is writing in `folder`: 0 while
// there is none, or while it is still empty.
std::uintmax_t pending_file_size(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".lateryn-") || !name.ends_with(".tmp")) continue;
    const std::uintmax_t size = std::filesystem::file_size(entry.path(), error);
    return error ? 0 : size;
  }
  return 0;
}

// An open interrupted while it decrypts payload.bin, its pending file
// holding plaintext whose tag is not yet checked, ends by the signal as
// usual and leaves nothing in the folder.
TEST_F(LaterynTool, AnInterruptedOpenLeavesNoFileBehind) {
  TempFolder folder;
  const std::string input = folder / "archive.tar";
  write_text(input, "");
  std::filesystem::resize_file(input, std::uint64_t{256} << 20);
  const std::string capsule = folder / "archive.zorb";
  const RunResult sealed = lateryn({"seal", input, "--at", "2023-08-23 15:59:24", "--allow-past", "--payload-bin",
                                    "--out", capsule, "--password-file", password_file});
  ASSERT_EQ(sealed.exit_code, 0) << sealed.err;
  std::filesystem::remove(input);

  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal_number));
    // The tool keeps a signal ignored that it was started with ignored, as
    // a shell's background job is: the tool here starts with none ignored.
    struct sigaction inherited {}, plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &plain, &inherited);
    Process tool(kTool, {"open", capsule, "--proof", beacon_1000, "--password-file", password_file});
    ::sigaction(signal_number, &inherited, nullptr);
    // Once the first plaintext is written: the hash pass and the password
    // derivation are over, and the decryption has begun.
    const auto running = [&tool] {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(tool.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    while (pending_file_size(folder.path()) == 0 && running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(running()) << "the open ended before it could be interrupted";
    ::kill(tool.pid(), signal_number);
    const RunResult run = tool.wait();
    EXPECT_EQ(run.exit_code, 128 + signal_number) << run.out << run.err;
    EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"archive.zorb"});
  }
}
#endif

// Sealing streams: a payload larger than the whole address space the tool may
// use seals into payload.bin all the same.
TEST(LaterynToolMemory, SealingAPayloadLargerThanMemoryStreams) {
  if (!kAddressSpaceLimits) GTEST_SKIP() << "address-space limits do not work under the address sanitizer";
  if (under_wine()) GTEST_SKIP() << "wine does not enforce a job's memory limit";
  TempFolder folder;
  const std::string large = folder / "large.bin";
  write_text(large, "");
  std::filesystem::resize_file(large, kMemoryLimit + (std::uint64_t{64} << 20));
  write_text(folder / "password.txt", "pw\n");
  const RunResult run = lateryn({"seal", large, "--at", "2036-01-01 00:00:00", "--out", folder / "out.zorb",
                                 "--password-file", folder / "password.txt"},
                                {.input = {}, .address_space_limit = kMemoryLimit});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_GT(std::filesystem::file_size(folder / "out.zorb"), kMemoryLimit);
}

// Needs no capsule, so no seal is paid for.
TEST(LaterynToolUsage, UsageErrorsAndHelp) {
  const std::vector<std::vector<std::string>> usage_errors = {
      {},
      {"unseal"},
      {"seal", "letter.txt"},
      {"seal", "a", "b", "--at", "2036-01-01 00:00:00"},
      {"seal", "letter.txt", "--at"},
      {"seal", "letter.txt", "--at", "2036-01-01 00:00:00", "--out", "  "},
      {"seal", "letter.txt", "--at", "2036-01-01 00:00:00", "--password", "secret"},
      {"open", "letter.zorb"},
      {"open", "--proof", "round-1000.json"},
      {"verify"},
      {"verify", "letter.zorb", "--jsn"},
      {"pack", "capsule.json"},
      {"round"},
      {"round", "2036-01-01", "00:00:00"},
  };
  for (const auto& args : usage_errors) {
    const RunResult result = lateryn(args, kDetached);
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_EQ(result.exit_code, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_NE(result.err.find("usage: lateryn"), std::string::npos) << shown;
  }
  for (const char* command : {"seal", "open", "verify", "pack", "renew", "round"}) {
    const RunResult help = lateryn({command, "--help"});
    EXPECT_EQ(help.exit_code, 0) << command;
    EXPECT_EQ(help.out.rfind(std::string("usage: lateryn ") + command, 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
  }
  const RunResult help = lateryn({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("commands:"), std::string::npos);
  EXPECT_NE(help.out.find("  --version, -V "), std::string::npos);
  // The release that CMakeLists.txt names, and nothing else.
  for (const char* flag : {"--version", "-V"}) {
    const RunResult version = lateryn({flag});
    EXPECT_EQ(version.exit_code, 0) << flag;
    EXPECT_EQ(version.out, "lateryn " LATERYN_PROJECT_VERSION "\n") << flag;
    EXPECT_EQ(version.err, "") << flag;
  }
}

// The options a usage text names, "--help" aside.
std::vector<std::string> options_named(const std::string& usage) {
  std::vector<std::string> names;
  for (std::size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
    std::size_t end = at + 2;
    while (end < usage.size() && (std::islower(static_cast<unsigned char>(usage[end])) || usage[end] == '-')) ++end;
    const std::string name = usage.substr(at, end - at);
    if (name.size() > 2 && name != "--help" && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  return names;
}

TEST(LaterynToolUsage, HelpForOneCommand) {
  const RunResult top = lateryn({"help"});
  EXPECT_EQ(top.exit_code, 0);
  EXPECT_EQ(top.out, lateryn({"--help"}).out);
  EXPECT_EQ(top.out, lateryn({"help", "--help"}).out);
  for (const char* command : {"seal", "open", "verify", "pack", "renew", "round"}) {
    const RunResult help = lateryn({"help", command});
    EXPECT_EQ(help.exit_code, 0) << command;
    EXPECT_EQ(help.err, "") << command;
    EXPECT_EQ(help.out, lateryn({command, "--help"}).out) << command;
    for (const std::string& option : options_named(help.out)) {
      // Every option of a command is in the top help, and the command takes it, as a flag or with a value.
      EXPECT_NE(top.out.find(option), std::string::npos) << command << " " << option;
      const bool taken = lateryn({command, option, "--help"}).exit_code == 0 ||
                         lateryn({command, option + "=x", "--help"}).exit_code == 0;
      EXPECT_TRUE(taken) << command << " " << option;
    }
  }
  EXPECT_EQ(options_named(lateryn({"help", "seal"}).out),
            (std::vector<std::string>{"--at", "--out", "--ics", "--force", "--title", "--owner", "--location", "--allow-past",
                                      "--payload-bin", "--password-file"}));
}

TEST(LaterynToolUsage, TyposGetTheNearestName) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"sael", "letter.txt"}, "lateryn: unknown command 'sael'; did you mean 'seal'?"},
      {{"verfiy", "letter.zorb"}, "lateryn: unknown command 'verfiy'; did you mean 'verify'?"},
      {{"hlep"}, "lateryn: unknown command 'hlep'; did you mean 'help'?"},
      {{"help", "rnew"}, "lateryn: unknown command 'rnew'; did you mean 'renew'?"},
      // Far from every command: no guess.
      {{"decrypt", "letter.zorb"}, "lateryn: unknown command 'decrypt'"},
      {{"oo"}, "lateryn: unknown command 'oo'"},
      {{"verify", "letter.zorb", "--jsn"}, "lateryn: unknown option --jsn; did you mean --json?"},
      {{"seal", "letter.txt", "--at", "2036-01-01", "--froce"}, "lateryn: unknown option --froce; did you mean --force?"},
      {{"seal", "letter.txt", "--payloadbin"}, "lateryn: unknown option --payloadbin; did you mean --payload-bin?"},
      {{"open", "letter.zorb", "--prof", "p.json"}, "lateryn: unknown option --prof; did you mean --proof?"},
      {{"open", "letter.zorb", "--hepl"}, "lateryn: unknown option --hepl; did you mean --help?"},
      // An option of another command is no slip.
      {{"verify", "letter.zorb", "--out", "x"}, "lateryn: unknown option --out"},
      {{"seal", "letter.txt", "--password", "secret"}, "lateryn: unknown option --password"},
  };
  for (const Case& c : cases) {
    const RunResult result = lateryn(c.args, kDetached);
    EXPECT_EQ(result.exit_code, 2) << c.first_line;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.first_line);
    EXPECT_NE(result.err.find("usage: lateryn"), std::string::npos) << c.first_line;
  }
}

TEST(LaterynToolUsage, DateAloneIsMidnightUtc) {
  const RunResult midnight = lateryn({"round", "2036-01-01 00:00:00"});
  ASSERT_EQ(midnight.exit_code, 0);
  EXPECT_EQ(midnight.out, "round 129985012\npublished 2036-01-01 00:00:00 UTC\n");
  for (const char* date : {"2036-01-01", " 2036-01-01 "}) EXPECT_EQ(lateryn({"round", date}).out, midnight.out) << date;

  TempFolder folder;
  write_text(folder / "letter.txt", kPayload);
  struct Case {
    std::string at;
    std::string err;
  };
  const Case cases[] = {
      // Past every check that needs no password: only the password is missing.
      {"2036-01-01", kNoTerminal},
      {"2020-01-01", "дата открытия не в будущем — такая капсула открывается сразу. Флаг --allow-past — только для тестов.\n"},
      {"2036-02-30",
       "дата открытия должна быть в формате YYYY-MM-DD H:M:S (UTC), например 2036-01-01 00:00:00, получено "
       "\"2036-02-30\"\n"},
      {"2036-1-1",
       "дата открытия должна быть в формате YYYY-MM-DD H:M:S (UTC), например 2036-01-01 00:00:00, получено "
       "\"2036-1-1\"\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = lateryn({"seal", folder / "letter.txt", "--at", c.at}, kDetached);
    EXPECT_EQ(result.exit_code, 1) << c.at;
    EXPECT_EQ(result.err, c.err) << c.at;
  }
}

TEST_F(LaterynTool, WithoutTerminalOrPasswordFileItFailsClearly) {
  TempFolder folder;
  const std::string capsule = capsule_in(folder);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"seal", capsule, "--at", "2036-01-01 00:00:00"},
           {"open", capsule, "--proof", beacon_1000},
#ifndef _WIN32
           // A file that reports no size yet holds bytes is no reason to seal without a password.
           {"seal", "/proc/self/status", "--at", "2036-01-01 00:00:00", "--out", folder / "status.zorb"},
#endif
       }) {
    const RunResult result = lateryn(args, kDetached);
    EXPECT_EQ(result.exit_code, 1) << args[0];
    EXPECT_EQ(result.err, kNoTerminal);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"letter.zorb"});
}

TEST_F(LaterynTool, AsksOnTheTerminalWithoutEcho) {
#ifdef _WIN32
  GTEST_SKIP() << "the runner has no pseudo console to type into on Windows";
#endif
  TempFolder folder;
  const std::string capsule = capsule_in(folder);
  const TerminalRun mismatch = run_on_terminal(kTool, {"seal", capsule, "--at", "2036-01-01 00:00:00"},
                                               {{"Пароль: ", "first secret"}, {"Повторите пароль: ", "second secret"}});
  EXPECT_EQ(mismatch.result.exit_code, 1) << mismatch.terminal;
  EXPECT_EQ(mismatch.result.err, "пароли не совпадают\n");
  EXPECT_EQ(mismatch.terminal.find("secret"), std::string::npos) << mismatch.terminal;
  EXPECT_TRUE(mismatch.echo_on);

  // Ctrl-C at the prompt ends the program and leaves a terminal that echoes.
  const TerminalRun interrupted =
      run_on_terminal(kTool, {"seal", capsule, "--at", "2036-01-01 00:00:00"}, {{"Пароль: ", "\x03"}});
  EXPECT_EQ(interrupted.result.exit_code, 128 + SIGINT);
  EXPECT_TRUE(interrupted.echo_on);

  const TerminalRun opened =
      run_on_terminal(kTool, {"open", capsule, "--proof", beacon_1000}, {{"Пароль: ", "correct horse"}});
  EXPECT_EQ(opened.result.exit_code, 0) << opened.result.err;
  EXPECT_EQ(opened.terminal.find("horse"), std::string::npos) << opened.terminal;
  EXPECT_EQ(read_text(folder / "letter.txt"), kPayload);
}

// A long seal draws "запечатывание NN%" on a terminal's stderr, and nothing
// when stderr is a pipe; `script` gives the tool a terminal for every stream.
TEST_F(LaterynTool, ShowsProgressOnlyOnATerminal) {
  if (find_program("script").empty()) GTEST_SKIP() << "no script(1) to give the tool a terminal";
  TempFolder folder;
  const std::string input = folder / "film.bin";
  write_text(input, "x");
  std::filesystem::resize_file(input, std::uint64_t{192} << 20);
  const std::vector<std::string> seal = {"seal", input, "--at", "2036-01-01 00:00:00", "--password-file",
                                         password_file, "--out"};
  std::string command = kTool;
  for (const std::string& arg : seal) command += " '" + arg + "'";
  const RunResult on_terminal = run_program("script", {"-qec", command + " " + (folder / "a.zorb"), "/dev/null"});
  EXPECT_EQ(on_terminal.exit_code, 0) << on_terminal.out;
  EXPECT_NE(on_terminal.out.find("\rзапечатывание "), std::string::npos) << on_terminal.out;
  EXPECT_NE(on_terminal.out.find("%"), std::string::npos);

  std::vector<std::string> piped = seal;
  piped.push_back(folder / "b.zorb");
  const RunResult run = lateryn(piped);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST_F(LaterynTool, AutomaticNamesNeverReplaceFiles) {
  TempFolder folder;
  const std::string capsule = capsule_in(folder);
  // Opening twice keeps the first result and writes the second beside it.
  for (int i = 0; i < 2; ++i) {
    const RunResult opened = lateryn({"open", capsule, "--proof", beacon_1000, "--password-file", password_file});
    ASSERT_EQ(opened.exit_code, 0) << opened.err;
  }
  EXPECT_EQ(read_text(folder / "letter.txt"), kPayload);
  EXPECT_EQ(read_text(folder / "letter (restored).txt"), kPayload);

  // Every name the seal could pick in the next seconds is taken: it refuses
  // rather than replace one.
  TempFolder busy;
  write_text(busy / "input.txt", "x");
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::vector<std::string> taken;
  for (std::int64_t t = now - 1; t <= now + 30; ++t) {
    const CivilDateTime c = civil_from_unix(t);
    char name[64];
    std::snprintf(name, sizeof name, "lateryn-%04lld%02u%02u-%02u%02u%02u.zorb", static_cast<long long>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second);
    write_text(busy / name, "mine");
    taken.push_back(name);
  }
  const RunResult sealed_again =
      lateryn({"seal", busy / "input.txt", "--at", "2036-01-01 00:00:00", "--password-file", password_file});
  EXPECT_EQ(sealed_again.exit_code, 1);
  EXPECT_EQ(sealed_again.err.rfind("не удалось записать " + (busy / "lateryn-"), 0), 0u) << sealed_again.err;
  EXPECT_NE(sealed_again.err.find(".zorb\n\nCaused by:\n    File exists (os error 17)\n"), std::string::npos)
      << sealed_again.err;
  for (const auto& name : taken) EXPECT_EQ(read_text(busy / name), "mine") << name;
  EXPECT_EQ(folder_names(busy.path()).size(), taken.size() + 1);
}

TEST_F(LaterynTool, PackEmbedsOnlyTheGenuineBeacon) {
  TempFolder folder;
  write_text(folder / "forged.json", std::string("{\"round\":1000,\"randomness\":\"") +
                                         std::string(64, '0') + "\",\"signature\":\"" + kRound1000Signature + "\"}");
  const RunResult packed =
      lateryn({"pack", capsule_json, folder / "packed.zorb", "--title", "Письмо", "--beacon", beacon_1000});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  EXPECT_EQ(packed.out, "Контейнер записан: " + (folder / "packed.zorb") + "\n");
  EXPECT_EQ(unzip_member(folder / "packed.zorb", "capsule.json"), read_text(capsule_json));
  EXPECT_EQ(unzip_member(folder / "packed.zorb", "beacon.json"),
            std::string("{\"round\":1000,\"signature\":\"") + kRound1000Signature + "\",\"randomness\":\"" +
                kRound1000Randomness + "\"}");
  EXPECT_EQ(lateryn({"verify", folder / "packed.zorb"}).exit_code, 0);

  const RunResult forged = lateryn({"pack", capsule_json, folder / "forged.zorb", "--beacon", folder / "forged.json"});
  EXPECT_EQ(forged.exit_code, 1);
  EXPECT_EQ(forged.err, (folder / "forged.json") + ": randomness не совпадает с SHA-256 подписи раунда\n");
  const RunResult other = lateryn({"pack", capsule_json, folder / "other.zorb", "--beacon", beacon_other});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"forged.json", "packed.zorb"}));
}

// Every refusal of a beacon names the file and what is wrong with it; nothing is written.
TEST_F(LaterynTool, PackNamesWhatIsWrongWithTheBeacon) {
  TempFolder folder;
  // The short form of a proof carries no randomness, which a page shows.
  write_text(folder / "short.json", std::string("[1000,\"") + kRound1000Signature + "\"]");
  write_text(folder / "text.json", "round 1000");
  write_text(folder / "later.json", std::string("{\"round\":12040883,\"randomness\":\"") + kRound1000Randomness +
                                        "\",\"signature\":\"" + kRound12040883Signature + "\"}");
  struct Case {
    std::string beacon;
    std::string err;
  };
  const std::string shape = ": ожидается ответ drand вида {\"round\": N, \"signature\": \"…\", \"randomness\": \"…\"}\n";
  const Case cases[] = {
      {folder / "later.json", (folder / "later.json") + ": подпись для раунда 12040883, а капсула ждёт раунд 1000\n"},
      {folder / "short.json", (folder / "short.json") + shape},
      {folder / "text.json", (folder / "text.json") + shape},
      {folder / "none.json",
       "не удалось прочитать файл подписи " + (folder / "none.json") + ": No such file or directory (os error 2)\n"},
  };
  for (const Case& c : cases) {
    const RunResult packed = lateryn({"pack", capsule_json, folder / "out.zorb", "--beacon", c.beacon});
    EXPECT_EQ(packed.exit_code, 1) << c.beacon;
    EXPECT_EQ(packed.err, c.err);
    EXPECT_EQ(packed.out, "");
  }
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"later.json", "short.json", "text.json"}));
}

// A lock id made to redraw the terminal: up a line, erase it, print a pass
// in green, then a C1 control sequence introducer and a right-to-left
// override. None of it may reach the terminal as a control.
TEST_F(LaterynTool, CapsuleStringsReachTheTerminalOnlyEscaped) {
  TempFolder folder;
  const std::string crafted_id = "\x1b[1A\x1b[2K\x1b[32m✓ pass\x1b[0m\u009b2K\u202etxt.exe";
  JsonValue document = parse_json(read_text(capsule_json)).value();
  (*document["unlock"]["beacons"].as_array())[0]["id"] = JsonValue{crafted_id};
  // Three seconds off the round: verification quotes the id in its error.
  document["unlock"]["at"] = JsonValue{"2023-08-23T15:59:30Z"};
  const std::string crafted = folder / "crafted.json";
  write_text(crafted, write_pretty_json(document));

  const auto expect_no_controls = [](const RunResult& run, const std::string& what) {
    for (const std::string* stream : {&run.out, &run.err}) {
      EXPECT_EQ(stream->find('\x1b'), std::string::npos) << what << ": " << *stream;
      EXPECT_EQ(stream->find("\u009b"), std::string::npos) << what << ": " << *stream;
      EXPECT_EQ(stream->find("\u202e"), std::string::npos) << what << ": " << *stream;
    }
  };
  const RunResult text = lateryn({"verify", crafted});
  EXPECT_EQ(text.exit_code, 1);
  expect_no_controls(text, "verify");
  EXPECT_NE(text.out.find("ошибка: unlockDate: beacon \"\\x1b[1A\\x1b[2K\\x1b[32m✓ pass\\x1b[0m\\u009b2K\\u202etxt.exe\""),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("INVALID"), std::string::npos);

  // A line feed in the id cannot give the report a verdict line of its own.
  JsonValue forged_document = document;
  (*forged_document["unlock"]["beacons"].as_array())[0]["id"] = JsonValue{"x\nVALID — ни одна проверка не провалена."};
  const std::string forged_path = folder / "forged.json";
  write_text(forged_path, write_pretty_json(forged_document));
  const RunResult forged = lateryn({"verify", forged_path});
  EXPECT_EQ(forged.exit_code, 1);
  std::istringstream lines(forged.out);
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("VALID", 0), 0u) << forged.out;

  // The JSON report stays exact: a JSON reader gets the id back unchanged.
  const RunResult json = lateryn({"verify", crafted, "--json"});
  EXPECT_EQ(json.exit_code, 1);
  expect_no_controls(json, "verify --json");
  const JsonValue report = parse_json(json.out).value();
  EXPECT_NE(report.find("errors")->as_array()->at(0).as_string()->find(crafted_id), std::string::npos) << json.out;

  // Opening names the lock in its refusal.
  const RunResult opened = lateryn({"open", crafted, "--proof", beacon_other, "--password-file", password_file});
  EXPECT_EQ(opened.exit_code, 1);
  expect_no_controls(opened, "open");
  EXPECT_NE(opened.err.find("(anyOf). \\x1b[1A"), std::string::npos) << opened.err;
}

// What strace saw of these calls, one per line, with descriptors shown as
// their paths ("fsync(3</tmp/x>) = 0"). The leak checker of a sanitized
// build cannot work under a tracer, so the traced run goes without it.
std::vector<std::string> traced_calls(const std::vector<std::string>& tool_args, const std::string& log) {
  std::vector<std::string> args = {"-f", "-y", "-o", log, "-e", "trace=rename,renameat,renameat2,link,linkat,fsync",
                                   "-E", "ASAN_OPTIONS=detect_leaks=0", kTool};
  args.insert(args.end(), tool_args.begin(), tool_args.end());
  const RunResult traced = run_program("/usr/bin/strace", args);
  EXPECT_EQ(traced.exit_code, 0) << traced.err;
  std::vector<std::string> lines;
  std::istringstream in(read_text(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line index of the first call that contains every one of `parts`, from `from` on; lines.size() if none.
std::size_t find_call(const std::vector<std::string>& lines, const std::vector<std::string>& parts, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return lines[i].find(p) != std::string::npos; }))
      return i;
  }
  return lines.size();
}

// A new file goes into place with renameat2(RENAME_NOREPLACE), which FAT and
// exFAT have, not with link(), which they lack; a replaced one with rename().
// Either way the folder is synced afterwards, so the new name survives a crash.
TEST_F(LaterynTool, FilesArePublishedWithoutLinksAndTheFolderSynced) {
#ifdef _WIN32
  GTEST_SKIP() << "strace traces Linux system calls (WindowsFileIo covers the Windows moves)";
#endif
  TempFolder folder;
  const std::string capsule = capsule_in(folder);
  const std::string dir = folder.path().string();
  const auto opened = traced_calls({"open", capsule, "--proof", beacon_1000, "--password-file", password_file},
                                   folder / "open.trace");
  const std::size_t moved = find_call(opened, {"renameat2(", "/letter.txt\"", "RENAME_NOREPLACE", "= 0"});
  ASSERT_LT(moved, opened.size()) << read_text(folder / "open.trace");
  EXPECT_EQ(find_call(opened, {"link"}), opened.size()) << read_text(folder / "open.trace");
  EXPECT_LT(find_call(opened, {"fsync(", "<" + dir + ">)", "= 0"}, moved), opened.size())
      << read_text(folder / "open.trace");

  const auto packed = traced_calls({"pack", capsule_json, folder / "packed.zorb"}, folder / "pack.trace");
  const std::size_t replaced = find_call(packed, {"rename(", "/packed.zorb\"", "= 0"});
  ASSERT_LT(replaced, packed.size()) << read_text(folder / "pack.trace");
  EXPECT_LT(find_call(packed, {"fsync(", "<" + dir + ">)", "= 0"}, replaced), packed.size())
      << read_text(folder / "pack.trace");
}

// Passwords and plaintext must not end up in a core file: the tool sets its
// core size limit to zero. Looked at while it waits for a password.
TEST(LaterynToolUsage, WritesNoCoreFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "core files, their size limit and /proc are Linux's; Windows writes none";
#endif
  TempFolder folder;
  write_text(folder / "input.txt", "x");
  Process tool(kTool, {"seal", folder / "input.txt", "--at", "2036-01-01 00:00:00", "--password-file", "-"});
  // Once the program is blocked in its read, its limits are those it set.
  const std::string proc = "/proc/" + std::to_string(tool.pid());
  std::string limits;
  for (int i = 0; i < 500; ++i) {
    const std::string stat = read_text(proc + "/stat");
    std::error_code no_link;
    const auto exe = std::filesystem::read_symlink(proc + "/exe", no_link);
    const auto state = stat.find(") ");
    if (state != std::string::npos && stat[state + 2] == 'S' &&
        exe == std::filesystem::canonical(kTool)) {
      limits = read_text(proc + "/limits");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  tool.wait();
  const auto line = limits.find("Max core file size");
  ASSERT_NE(line, std::string::npos) << "the program never waited for its password";
  std::istringstream fields(limits.substr(line + std::string("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0");
  EXPECT_EQ(hard, "0");
}

// pack puts only a capsule that validates into a page; the writer alone reads
// just the few members it needs.
TEST_F(LaterynTool, PackRefusesACapsuleThatDoesNotValidate) {
  TempFolder folder;
  JsonValue weakened = parse_json(read_text(capsule_json)).value();
  weakened["alg"]["kdfParams"]["m"] = JsonValue::from_unsigned(65535);
  write_text(folder / "weak.json", write_pretty_json(weakened));
  write_text(folder / "broken.json", "{\"v\": 2,");
  struct Case {
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {folder / "weak.json", (folder / "weak.json") +
                                 " — капсула не валидна: capsule: argon2id kdfParams below minimum work factor — "
                                 "refusing\n"},
      {folder / "broken.json", (folder / "broken.json") + " — не валидный JSON: EOF while parsing an object at line 1 "
                                                          "column 8\n"},
  };
  for (const Case& c : cases) {
    const RunResult packed = lateryn({"pack", c.input, folder / "out.zorb"});
    EXPECT_EQ(packed.exit_code, 1);
    EXPECT_EQ(packed.err, c.err);
    EXPECT_EQ(packed.out, "");
  }
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"broken.json", "weak.json"}));
}

TEST(LaterynToolUsage, RoundOfAMoment) {
  for (const char* when : {"2023-08-23 15:59:24", "2023-08-23T18:59:24+03:00"}) {
    const RunResult round = lateryn({"round", when});
    EXPECT_EQ(round.exit_code, 0);
    EXPECT_EQ(round.out, "round 1000\npublished 2023-08-23 15:59:24 UTC\n");
  }
  // The same wording as the seal job's refusal of the same text.
  const RunResult refused = lateryn({"round", "2036-1-1 0:0:0"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "дата открытия должна быть в формате YYYY-MM-DD H:M:S (UTC), например 2036-01-01 00:00:00, получено "
            "\"2036-1-1 0:0:0\"\n");
  EXPECT_EQ(refused.out, "");
}

// Each argument reaches the tool as it was given: blanks, quotes and
// backslashes included (on Windows they travel in one quoted command line).
// The refusal shows the text back, escaped.
TEST(LaterynToolUsage, ArgumentsArriveWhole) {
  const struct {
    std::string given, shown;
  } cases[] = {
      {R"(two words)", R"("two words")"},
      {R"(quote"inside)", R"("quote\"inside")"},
      {R"(ends in a backslash\)", R"("ends in a backslash\\")"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(\\server\share)", R"("\\\\server\\share")"},
      {"с пробелом", "\"с пробелом\""},
      {R"(")", R"("\"")"},
      {R"(\)", R"("\\")"},
  };
  for (const auto& c : cases) {
    const RunResult round = lateryn({"round", c.given});
    EXPECT_EQ(round.exit_code, 1) << c.given;
    EXPECT_EQ(round.err, "дата открытия должна быть в формате YYYY-MM-DD H:M:S (UTC), например 2036-01-01 00:00:00, "
                         "получено " + c.shown + "\n");
  }
}

}  // namespace
}  // namespace lateryn::test
