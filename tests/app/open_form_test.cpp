// The open form's rules: loading a capsule into lock cards, the policy line,
// when the open button is enabled and what it hands to the worker.
#include "app/state/open_form.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "jobs/jobs.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/capsule/seal.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {
namespace {

// The tests use this second both as the unlock moment and as "now", so a lock at round 1000 has
// just become available; one second less puts it back in the future.
constexpr std::int64_t kRound1000Instant = 1692806364;  // 2023-08-23 15:59:24 UTC
const std::string kQuicknetHash(quicknet::kChainHash);

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a load right after the call sees the whole text. Binary mode keeps newlines as given.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Capsules sealed once for the whole program (each seal derives a 64 MiB key):
// a .zorb container with one lock at round 1000, made by the seal job as the
// desktop makes it, and a bare capsule.json with two locks under allOf.
class OpenFormLoading : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the tests share these files and must not
  // change them; a test that needs other input writes its own file beside them.
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's folder,
    // which matters because teardown removes it whole.
    folder_ = std::filesystem::temp_directory_path() / ("lateryn-open-form-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    write_text(folder_ / "letter.txt", "hello");
    jobs::SealJobRequest seal;
    seal.input_path = (folder_ / "letter.txt").string();
    seal.output_path = (folder_ / "letter.zorb").string();
    // The same moment as kRound1000Instant, written as a user types it; the tests rely on it
    // landing exactly on round 1000.
    seal.unlock_text = "2023-08-23 15:59:24";
    seal.password = "correct horse";
    // The unlock date is long past, and the seal job refuses such a date unless this is set.
    seal.allow_past = true;
    const jobs::JobResult sealed = jobs::run_seal_job(std::move(seal));
    ASSERT_TRUE(sealed.ok) << sealed.text;

    const std::string plaintext = "two locks";
    const std::string password = "pw";
    SealRequest request;
    // Both locks name the same chain and so share one round; only the ids tell their cards apart.
    request.beacons = {{"alpha", quicknet_chain()}, {"beta", quicknet_chain()}};
    request.unlock_at = OffsetDateTime{kRound1000Instant, 0, 0};
    // The pointers lead into the two local strings above, which stay alive until seal_capsule has
    // returned.
    request.plaintext = {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()};
    request.password = {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()};
    request.policy = UnlockPolicy::AllOf;
    auto capsule = seal_capsule(request);
    ASSERT_TRUE(capsule) << capsule.error().display();
    write_text(folder_ / "two-locks.capsule.json", write_pretty_json(capsule->document));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

  static std::filesystem::path folder_;
};
// A static data member that is not inline needs this one definition outside the class, or the
// program does not link.
std::filesystem::path OpenFormLoading::folder_;

TEST_F(OpenFormLoading, LoadingBuildsOneCardPerLock) {
  OpenForm form;
  // The blanks and the newline around the path must be trimmed before the file is looked up.
  form.capsule_path = "  " + (folder_ / "letter.zorb").string() + " \n";
  // Left over from an earlier attempt: a load that succeeds has to put the status back to Idle.
  form.status = {JobStatus::State::Failed, "старая ошибка"};
  load_capsule(form, kRound1000Instant);
  ASSERT_FALSE(form.load_error) << *form.load_error;
  EXPECT_EQ(form.status.state, JobStatus::State::Idle);
  ASSERT_EQ(form.policy, UnlockPolicy::AnyOf);
  ASSERT_EQ(form.locks.size(), 1u);
  const LockCard& card = form.locks[0];
  EXPECT_EQ(card.id, "drand-quicknet");
  EXPECT_EQ(card.round, 1000u);
  EXPECT_EQ(card.publication, "2023-08-23 15:59:24");
  // "Now" equals the publication second here, so the bound is inclusive.
  EXPECT_TRUE(card.available);
  EXPECT_EQ(card.primary_url, std::string("https://api.drand.sh/") + kQuicknetHash + "/public/1000");
  EXPECT_EQ(card.secondary_url, std::string("https://drand.cloudflare.com/") + kQuicknetHash + "/public/1000");
  EXPECT_EQ(card.primary_command, "curl -s " + card.primary_url);
  EXPECT_EQ(card.secondary_command, "curl -s " + card.secondary_url);
  EXPECT_EQ(card.proof_text, "");
  EXPECT_EQ(card.fetch_request().expected_round, 1000u);
  EXPECT_EQ(first_lock_unlock_text(form), "2023-08-23 15:59:24");

  // One second before the round is published the card says so.
  load_capsule(form, kRound1000Instant - 1);
  ASSERT_EQ(form.locks.size(), 1u);
  EXPECT_FALSE(form.locks[0].available);
}

TEST_F(OpenFormLoading, TwoLocksUnderAllOf) {
  OpenForm form;
  form.capsule_path = (folder_ / "two-locks.capsule.json").string();
  load_capsule(form, kRound1000Instant);
  ASSERT_FALSE(form.load_error) << *form.load_error;
  ASSERT_EQ(form.locks.size(), 2u);
  EXPECT_EQ(form.locks[0].id, "alpha");
  EXPECT_EQ(form.locks[1].id, "beta");
  ASSERT_EQ(form.policy, UnlockPolicy::AllOf);
  EXPECT_EQ(policy_line(*form.policy), "Политика открытия: allOf — нужны подписи ВСЕХ замков.");
  EXPECT_EQ(policy_line(UnlockPolicy::AnyOf), "Политика открытия: anyOf — достаточно подписи любого одного замка.");
}

TEST_F(OpenFormLoading, LoadFailuresReplaceTheCardsAndKeepTheStatus) {
  write_text(folder_ / "notes.txt", "not json");
  write_text(folder_ / "empty-object.json", "{}");
  const std::string missing = (folder_ / "missing.zorb").string();
  struct Case {
    std::string path;
    std::string error_start;
  };
  // The last two entries end where the parser's or validator's own detail begins, so only the
  // start of each message is compared.
  const Case cases[] = {
      {missing, "не удалось прочитать " + missing + ": No such file or directory"},
      {(folder_ / "notes.txt").string(), (folder_ / "notes.txt").string() + " — не валидный JSON: "},
      {(folder_ / "empty-object.json").string(), "капсула не валидна: capsule: "},
  };
  for (const Case& c : cases) {
    OpenForm form;
    // A good capsule goes in first, so that there is a card and a policy for the failed load to
    // clear.
    form.capsule_path = (folder_ / "letter.zorb").string();
    load_capsule(form, kRound1000Instant);
    ASSERT_EQ(form.locks.size(), 1u);
    // Unlike a successful load, a failed one leaves the status of the last open alone and reports
    // through load_error.
    form.status = {JobStatus::State::Succeeded, "Открыто"};

    form.capsule_path = " " + c.path;
    load_capsule(form, kRound1000Instant);
    ASSERT_TRUE(form.load_error) << c.path;
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(form.load_error->rfind(c.error_start, 0), 0u) << *form.load_error;
    EXPECT_TRUE(form.locks.empty());
    EXPECT_FALSE(form.policy);
    EXPECT_EQ(form.status.state, JobStatus::State::Succeeded);
    EXPECT_FALSE(first_lock_unlock_text(form));
  }
}

TEST(OpenButton, EnabledRule) {
  struct Case {
    const char* name;
    bool job_running;
    std::string password;
    std::vector<std::string> proofs;
    bool enabled;
  };
  // Blanks are judged differently: a password of one space counts as entered, while a proof of
  // only whitespace counts as absent. One filled proof is enough to enable the button, even with
  // two cards.
  const Case cases[] = {
      {"password and a proof", false, "pw", {"{\"round\":1}"}, true},
      {"a job runs", true, "pw", {"{\"round\":1}"}, false},
      {"no password", false, "", {"{\"round\":1}"}, false},
      {"a blank password counts", false, " ", {"/tmp/proof.json"}, true},
      {"blank proofs only", false, "pw", {" \n\t", ""}, false},
      {"one of two proofs", false, "pw", {"", "/tmp/proof.json"}, true},
      {"no cards", false, "pw", {}, false},
  };
  for (const Case& c : cases) {
    OpenForm form;
    form.password = c.password;
    for (const std::string& proof : c.proofs) form.locks.emplace_back().proof_text = proof;
    EXPECT_EQ(can_open(form, c.job_running), c.enabled) << c.name;
  }
}

TEST(OpenButton, RequestCarriesTrimmedPathsAndProofsAsTyped) {
  OpenForm form;
  form.capsule_path = "  /tmp/a b/letter.zorb \n";
  form.password = " секрет ";
  // Only blanks, so trimming leaves an empty output path in the request.
  form.output_path = "   ";
  // The second card has no proof, yet it still gets an entry in the request: proofs follow the
  // cards one for one and in order, without dropping empty ones.
  for (auto [id, proof] : {std::pair{"alpha", "  {\"round\": 1}\n"}, std::pair{"beta", ""}}) {
    LockCard& card = form.locks.emplace_back();
    card.id = id;
    card.proof_text = proof;
  }
  jobs::OpenJobRequest request = open_job_request(form);
  EXPECT_EQ(request.capsule_path, "/tmp/a b/letter.zorb");
  // Spaces can be part of a password, so it is passed on untrimmed; trimming it would make a
  // different password.
  EXPECT_EQ(request.password, " секрет ");
  EXPECT_EQ(request.output_path, "");
  ASSERT_EQ(request.proofs.size(), 2u);
  EXPECT_EQ(request.proofs[0].lock_id, "alpha");
  EXPECT_EQ(request.proofs[0].proof_text, "  {\"round\": 1}\n");
  EXPECT_EQ(request.proofs[1].lock_id, "beta");
  EXPECT_EQ(request.proofs[1].proof_text, "");

  form.output_path = " /tmp/out.txt ";
  EXPECT_EQ(open_job_request(form).output_path, "/tmp/out.txt");
}

}  // namespace
}  // namespace lateryn::test
