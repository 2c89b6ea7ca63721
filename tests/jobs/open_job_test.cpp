#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "jobs/jobs.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "tests/jobs/job_fixtures.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

constexpr const char* kProofShape =
    "Beacon Proof должен быть JSON вида {\"round\": N, \"signature\": \"<hex>\"} (ответ drand API подходит как есть)";
constexpr const char* kNoProof =
    "ОТКАЗ: не передан ни один Beacon Proof — отсутствует фактор времени. Приложение не выполняет сетевых операций: "
    "получите подпись раунда сами (ссылки — на вкладке «Открыть»).";

OpenJobRequest open_request(const std::string& capsule, std::string proof, std::string password = std::string(kPassword)) {
  OpenJobRequest request;
  request.capsule_path = capsule;
  request.password = std::move(password);
  request.proofs.push_back({"drand-quicknet", std::move(proof)});
  return request;
}

// A copy of a shared capsule in a folder of its own, so the opened file lands there.
std::string copy_into(const TempFolder& folder, const std::string& capsule, const std::string& name) {
  const std::string target = folder / name;
  std::filesystem::copy_file(capsule, target);
  return target;
}

// Everything that is refused before the password is stretched: quick, and
// nothing is written.
TEST(OpenJob, RefusalsBeforeDecryption) {
  TempFolder folder;
  const std::string capsule = copy_into(folder, SealedCapsules::json().path, "photo.capsule.json");
  const std::string array_form = "[1000, \"" + std::string(kRound1000Signature) + "\"]";
  write_text(folder / "latin1.json", "{\"round\": 1000, \"signature\": \"\xe9\"}");
  write_text(folder / "not-json.txt", "round 1000");
  write_text(folder / "empty-object.json", "{}");
  const std::string other_round =
      "{\"round\": 12040883, \"signature\": \"" + std::string(kRound12040883Signature) + "\"}";
  struct Case {
    std::string capsule;
    std::string lock_id;
    std::string proof;
    std::string expected;  // whole text, or its beginning when it ends with "…"
  };
  const Case cases[] = {
      // The array form typed into the field does not begin with "{": it is a path.
      {capsule, "drand-quicknet", array_form,
       "не удалось прочитать файл подписи " + array_form + ": No such file or directory (os error 2)"},
      {capsule, "drand-quicknet", "  " + (folder / "missing.json") + "\n",
       "не удалось прочитать файл подписи " + (folder / "missing.json") + ": No such file or directory (os error 2)"},
      {capsule, "drand-quicknet", folder / "latin1.json",
       "не удалось прочитать файл подписи " + (folder / "latin1.json") + ": stream did not contain valid UTF-8"},
      {capsule, "drand-quicknet", "{\"round\": 1000}", std::string(kProofShape) + ": missing field `signature` at line 1 column 15"},
      {capsule, "drand-quicknet", folder / "not-json.txt", std::string(kProofShape) + ": …"},
      {capsule, "drand-quicknet", " \n\t ", kNoProof},
      {capsule, "another-lock", round1000_proof_json(), kNoProof},
      // JSON after spaces and line breaks is still JSON; its round is checked before anything is decrypted.
      {capsule, "drand-quicknet", "\n   \r\n\t" + other_round,
       "ОТКАЗ: open: no beacon could unlock the capsule (anyOf). drand-quicknet: beacon: beacon is for round "
       "12040883, capsule lock needs round 1000"},
      {folder / "missing.zorb", "drand-quicknet", round1000_proof_json(),
       "не удалось прочитать " + (folder / "missing.zorb") + ": No such file or directory (os error 2)"},
      {folder / "not-json.txt", "drand-quicknet", round1000_proof_json(),
       (folder / "not-json.txt") + " — не валидный JSON: expected value at line 1 column 1"},
      {"  " + (folder / "empty-object.json") + " ", "drand-quicknet", round1000_proof_json(),
       "ОТКАЗ до какой-либо криптографии — капсула не валидна: capsule: …"},
  };
  for (const Case& c : cases) {
    OpenJobRequest request = open_request(c.capsule, c.proof);
    request.proofs.front().lock_id = c.lock_id;
    const JobResult result = run_open_job(std::move(request));
    EXPECT_FALSE(result.ok) << c.proof;
    const std::string ellipsis = "…";
    if (c.expected.size() > ellipsis.size() &&
        c.expected.compare(c.expected.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
      const std::string head = c.expected.substr(0, c.expected.size() - ellipsis.size());
      EXPECT_EQ(result.text.substr(0, head.size()), head) << c.proof;
      EXPECT_GT(result.text.size(), head.size()) << c.proof;
    } else {
      EXPECT_EQ(result.text, c.expected) << c.proof;
    }
  }
  EXPECT_EQ(folder_names(folder.path()),
            (std::vector<std::string>{"empty-object.json", "latin1.json", "not-json.txt", "photo.capsule.json"}));
}

// The opened file takes the name the metadata carries; the metadata comes
// back as the seal job wrote it.
TEST(OpenJob, OpensBesideTheCapsuleUnderTheOriginalName) {
  TempFolder folder;
  const std::string capsule = copy_into(folder, SealedCapsules::container().path, "archive.zorb");
  const JobResult result = run_open_job(open_request(capsule, "\n  \t" + round1000_proof_json()));
  ASSERT_TRUE(result.ok) << result.text;
  const std::string head = "Открыто: " + std::to_string(kPayload.size()) + " байт → " + (folder / "photo.jpg") +
                           "\nМетаданные: ";
  ASSERT_EQ(result.text.substr(0, head.size()), head);
  EXPECT_EQ(read_text(folder / "photo.jpg"), kPayload);

  const std::string metadata_text = result.text.substr(head.size());
  const JsonValue metadata = parse_json(metadata_text).value();
  EXPECT_EQ(write_compact_json(metadata), metadata_text);  // compact, keys in byte order
  EXPECT_EQ(*metadata.find("name")->as_string(), "photo.jpg");
  EXPECT_EQ(*metadata.find("title")->as_string(), "Летний архив");
  EXPECT_EQ(*metadata.find("owner")->as_string(), "anna");
  EXPECT_EQ(metadata.find("location"), nullptr);  // blank: left out
  EXPECT_EQ(metadata.find("device")->as_string()->rfind("Lateryn Desktop " LATERYN_PROJECT_VERSION " — linux/", 0),
            0u);
  EXPECT_EQ(metadata.find("deviceFingerprint")->as_string()->size(), 16u);
  EXPECT_EQ(metadata.find("timezone")->as_string()->rfind("UTC", 0), 0u);
  EXPECT_TRUE(parse_rfc3339(*metadata.find("createdAt")->as_string()));
}

// Automatic naming never replaces a file; a proof file may hold the array form.
TEST(OpenJob, AutomaticNameSkipsExistingFiles) {
  TempFolder folder;
  const std::string capsule = copy_into(folder, SealedCapsules::json().path, "capsule.json");
  write_text(folder / "photo.jpg", "first");
  write_text(folder / "photo (restored).jpg", "second");
  write_text(folder / "proof.json", "[1000, \"" + std::string(kRound1000Signature) + "\"]\n");
  const JobResult result = run_open_job(open_request(capsule, folder / "proof.json"));
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text.substr(0, result.text.find('\n')),
            "Открыто: " + std::to_string(kPayload.size()) + " байт → " + (folder / "photo (restored 1).jpg"));
  EXPECT_EQ(read_text(folder / "photo (restored 1).jpg"), kPayload);
  EXPECT_EQ(read_text(folder / "photo.jpg"), "first");
  EXPECT_EQ(read_text(folder / "photo (restored).jpg"), "second");
  EXPECT_EQ(folder_names(folder.path()),
            (std::vector<std::string>{"capsule.json", "photo (restored 1).jpg", "photo (restored).jpg", "photo.jpg",
                                      "proof.json"}));
}

// A named output replaces what is there; a wrong password or an output that
// cannot be written fails and writes nothing.
TEST(OpenJob, NamedOutputAndFailuresAfterDecryption) {
  TempFolder folder;
  const std::string capsule = copy_into(folder, SealedCapsules::container().path, "c.zorb");
  write_text(folder / "out.bin", "old");
  write_text(folder / "plain-file", "");

  OpenJobRequest replace = open_request(capsule, round1000_proof_json());
  replace.output_path = "  " + (folder / "out.bin") + " ";
  const JobResult replaced = run_open_job(std::move(replace));
  ASSERT_TRUE(replaced.ok) << replaced.text;
  EXPECT_EQ(replaced.text.substr(0, replaced.text.find('\n')),
            "Открыто: " + std::to_string(kPayload.size()) + " байт → " + (folder / "out.bin"));
  EXPECT_EQ(read_text(folder / "out.bin"), kPayload);

  const JobResult wrong = run_open_job(open_request(capsule, round1000_proof_json(), "Correct horse battery staple"));
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.text, "ОТКАЗ: envelope: decryption failed (wrong password or corrupted data)");

  OpenJobRequest unwritable = open_request(capsule, round1000_proof_json());
  unwritable.output_path = folder / "plain-file/out.bin";
  const JobResult not_written = run_open_job(std::move(unwritable));
  EXPECT_FALSE(not_written.ok);
  EXPECT_EQ(not_written.text, "не удалось записать " + (folder / "plain-file/out.bin") + ": Not a directory (os error 20)");

  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"c.zorb", "out.bin", "plain-file"}));
}

// An opened file is its owner's only (0600, whatever the umask), and a name
// at the folder's limit whose "(restored)" variants no longer fit gives way
// to the fallback name instead of failing after the whole decryption.
TEST(OpenJob, OpenedFilesArePrivateAndLongNamesFallBack) {
  const mode_t saved_umask = ::umask(022);
  TempFolder folder;
  const std::string long_name = std::string(251, 'n') + ".txt";  // 255 bytes, the limit
  write_text(folder / long_name, kPayload);
  SealJobRequest seal;
  seal.input_path = folder / long_name;
  seal.output_path = folder / "long.json";
  seal.unlock_text = std::string(kRound1000Moment);
  seal.password = std::string(kPassword);
  seal.allow_past = true;
  const JobResult sealed = run_seal_job(std::move(seal));
  ASSERT_TRUE(sealed.ok) << sealed.text;

  // The input itself is there, so the first free name would be "… (restored).txt": 266 bytes.
  const JobResult opened = run_open_job(open_request(folder / "long.json", round1000_proof_json()));
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(opened.text.substr(0, opened.text.find('\n')),
            "Открыто: " + std::to_string(kPayload.size()) + " байт → " + (folder / "opened.bin"));
  EXPECT_EQ(read_text(folder / "opened.bin"), kPayload);

  OpenJobRequest named = open_request(folder / "long.json", round1000_proof_json());
  named.output_path = folder / "named.txt";
  ASSERT_TRUE(run_open_job(std::move(named)).ok);
  for (const char* name : {"opened.bin", "named.txt"}) {
    struct stat info {};
    ASSERT_EQ(::stat((folder / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  ::umask(saved_umask);
}

// Stopped while the password is stretched: the answer says so and nothing
// is written, neither under the automatic name nor under a named output.
TEST(OpenJob, CancelledJobWritesNothing) {
  TempFolder folder;
  const std::string capsule = copy_into(folder, SealedCapsules::container().path, "archive.zorb");
  for (const std::string& output : {std::string(), folder / "named.bin"}) {
    OpenJobRequest request = open_request(capsule, round1000_proof_json());
    request.output_path = output;
    request.cancel = std::make_shared<CancelFlag>(true);
    const JobResult result = run_open_job(std::move(request));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "Операция отменена");
  }
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"archive.zorb"}));
}

}  // namespace
}  // namespace lateryn::test
