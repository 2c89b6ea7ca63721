/*
 * Drives the seal job and its precheck from request to answer, comparing the Russian text of each
 * refusal word for word. Job tests fill a fresh temporary folder, run one request per table row
 * and then list the folder, so that a stray capsule or temporary file shows up as an extra name.
 * The test of output forms seals nothing itself: it reads capsules from the shared fixtures and
 * checks their bytes against the report the job gave. Precheck tests pass the current time in as
 * an argument and look at the returned error, with no password set in the request.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "jobs/jobs.hpp"
#include "jobs/texts.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/canonical.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "lateryn/capsule/seal.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/jobs/job_fixtures.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

// Ends in a space because the refused text follows it in quotes. The cases below fix how that text
// is shown: outer blanks are trimmed, so " \t2036-01-01\n" comes back as "2036-01-01", and an
// inner quote gets a backslash.
constexpr const char* kFormatRefusal =
    "дата открытия должна быть в формате YYYY-MM-DD H:M:S (UTC), например 2036-01-01 00:00:00, получено ";
// Shared by the job and the precheck tests, which must refuse a past date in the same words.
constexpr const char* kPastRefusal =
    "дата открытия не в будущем — такая капсула открывается сразу. Флаг «разрешить прошлое» — только для тестов.";

// The running second with its fraction dropped. By the time the job compares it with the clock,
// this moment is already reached or passed, so it is the latest whole second that must still be
// refused.
std::string current_second_text() {
  const CivilDateTime now = civil_from_unix(current_unix_seconds());
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(now.year), now.month,
                now.day, now.hour, now.minute, now.second);
  return text;
}

// Refusals that come before any key derivation: each leaves the folder as it was.
TEST(SealJob, RefusesBadInputsBeforeSealing) {
  TempFolder folder;
  write_text(folder / "empty.txt", "");
  write_text(folder / "note.txt", "x");
  struct Case {
    std::string input;
    std::string unlock;
    bool allow_past;
    std::string expected;
  };
  // A zoned time is understood and refused as past, while the same shape without an offset is
  // refused for its format. The row with a trailing "x" sets allow_past to show that the flag does
  // not excuse a malformed date. The "." row names the folder itself, which exists but cannot be
  // read as a file.
  const Case cases[] = {
      // The empty file is refused before the date is even looked at.
      {"empty.txt", "2036-1-1 0:0:0", false, "файл пуст — запечатывать нечего"},
      {"note.txt", "2036-1-1 0:0:0", false, kFormatRefusal + std::string("\"2036-1-1 0:0:0\"")},
      {"note.txt", " \t2036-01-01\n", false, kFormatRefusal + std::string("\"2036-01-01\"")},
      {"note.txt", "2036-01-01T00:00:00", false, kFormatRefusal + std::string("\"2036-01-01T00:00:00\"")},
      {"note.txt", "2036-01-01 00:00:00 \"x\"", true, kFormatRefusal + std::string("\"2036-01-01 00:00:00 \\\"x\\\"\"")},
      {"note.txt", "2020-01-01 00:00:00", false, kPastRefusal},
      {"note.txt", "2023-08-23T18:59:24+03:00", false, kPastRefusal},
      {"note.txt", current_second_text(), false, kPastRefusal},
      {"missing.txt", "2036-01-01 00:00:00", false,
       "не удалось прочитать файл " + (folder / "missing.txt") +
           "\n\nCaused by:\n    No such file or directory (os error 2)"},
      {".", "2036-01-01 00:00:00", false,
       "не удалось прочитать файл " + (folder / ".") + "\n\nCaused by:\n    Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SealJobRequest request;
    request.input_path = folder / c.input;
    request.output_path = folder / "out.zorb";
    request.unlock_text = c.unlock;
    request.password = "pw";
    request.allow_past = c.allow_past;
    const JobResult result = run_seal_job(std::move(request));
    EXPECT_FALSE(result.ok) << c.unlock;
    EXPECT_EQ(result.text, c.expected) << c.unlock;
  }
  // One look after all the rows is enough: they share the output out.zorb, so a capsule written by
  // any of them would still be here.
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"empty.txt", "note.txt"}));
}

// A capsule written over its own input would be the only copy left, locked
// for years: the same file under any name is refused before any work.
TEST(SealJob, RefusesToSealAFileOntoItself) {
  TempFolder folder;
  write_text(folder / "only.txt", "the only copy");
  // A hard link has a path of its own and nothing in that path points back to only.txt, so
  // comparing names or resolving links cannot reveal it; the identity of the file has to be
  // compared.
  ASSERT_EQ(::link((folder / "only.txt").c_str(), (folder / "hard-link.zorb").c_str()), 0);
  ASSERT_EQ(::symlink("only.txt", (folder / "sym-link.json").c_str()), 0);
  // Date and password are acceptable in each round, which leaves the clash of input and output as
  // the reason to refuse. "./only.txt" is the plain case of one file spelled in two ways.
  for (const char* output : {"only.txt", "hard-link.zorb", "sym-link.json", "./only.txt"}) {
    SealJobRequest request;
    request.input_path = folder / "only.txt";
    request.output_path = folder / output;
    request.unlock_text = "2036-01-01 00:00:00";
    request.password = "pw";
    const JobResult result = run_seal_job(std::move(request));
    EXPECT_FALSE(result.ok) << output;
    EXPECT_EQ(result.text, "капсула не может быть записана поверх исходного файла " + (folder / "only.txt") +
                               " — это единственная копия; укажите для капсулы другой путь")
        << output;
  }
  // Read after all four attempts, since a write through either link would have changed these same
  // bytes.
  EXPECT_EQ(read_text(folder / "only.txt"), "the only copy");
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"hard-link.zorb", "only.txt", "sym-link.json"}));
}

// The extension decides the form: .zorb in any case is a container, anything else bare JSON.
TEST(SealJob, OutputFormFollowsTheExtension) {
  struct Case {
    const SealedCapsule* sealed;
    bool container;
    std::string unlock_line;
  };
  // Computed from the chain instead of written out, so the expected line follows the chain's own
  // parameters.
  const std::uint64_t round_2036 = round_at(quicknet_chain(), 2082758400);
  // The first two rows name the same instant, 15:59:24Z being 18:59:24 at +03:00, and so the same
  // round 1000; they differ in how the moment is printed and in the output form.
  const Case cases[] = {
      {&SealedCapsules::container(), true, "Откроется: 2023-08-23T15:59:24Z (round 1000)"},
      // The moment keeps the offset it was given in.
      {&SealedCapsules::json(), false, "Откроется: 2023-08-23T18:59:24+03:00 (round 1000)"},
      {&SealedCapsules::bare(), false,
       "Откроется: 2036-01-01T00:00:00Z (round " + std::to_string(round_2036) + ")"},
  };
  for (const Case& c : cases) {
    const std::string& path = c.sealed->path;
    ASSERT_TRUE(c.sealed->result.ok) << c.sealed->result.text;
    const std::string bytes = read_text(path);
    // Points into bytes, which must stay unchanged while raw is in use; the JSON is therefore kept
    // in a string of its own.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The form is judged from the content, as the path is not passed in: a container under a wrong
    // name, or bare JSON in a .zorb, would fail here.
    EXPECT_EQ(is_zorb_container({raw, bytes.size()}), c.container) << path;
    std::string json = bytes;
    if (c.container) json = extract_capsule_json({raw, bytes.size()}).value();
    // The file form: indented, no final newline.
    EXPECT_EQ(json.substr(0, 4), "{\n  ");
    EXPECT_NE(json.back(), '\n');
    const JsonValue document = parse_json(json).value();

    const std::string& text = c.sealed->result.text;
    // The hash is recomputed from the document read back from disk, so the report is held to what
    // was really written.
    const std::string expected_head =
        "Капсула записана: " + path + "\ncapsuleHash: " + capsule_hash(document).value() + "\n";
    EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
    // The line breaks on both sides make this match a whole line, not a part of a longer one.
    EXPECT_NE(text.find("\n" + c.unlock_line + "\n"), std::string::npos) << text;
    const std::string tail = "\nКапсулу можно публиковать где угодно — из процесса вышел только шифротекст.";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Three breaks make four lines: path, hash, opening moment and closing sentence. With the
    // checks above, no further line can slip in.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  }
}

// A write that fails leaves neither a partial capsule nor a temporary file,
// and never touches a file that is already there when replacing is not allowed.
TEST(SealJob, FailedWritesLeaveNothingBehind) {
  TempFolder folder;
  write_text(folder / "photo.jpg", kPayload);
  write_text(folder / "taken.zorb", "keep me");
  write_text(folder / "plain-file", "");
  struct Case {
    std::string output;
    bool keep_existing;
    bool small_file_limit;
    std::string cause;
  };
  // Each row fails at a different point: the data does not fit, the parent of the output is a
  // regular file, or the output exists and keep_existing_output forbids replacing it.
  const Case cases[] = {
      // A disk that fills up midway: the container is far larger than the limit.
      {folder / "capsule.zorb", false, true, std::string(texts::kFileTooLarge) + " (os error 27)"},
      {folder / "plain-file/capsule.zorb", false, false, "Not a directory (os error 20)"},
      {folder / "taken.zorb", true, false, "File exists (os error 17)"},
  };
  for (const Case& c : cases) {
    SealJobRequest request;
    request.input_path = folder / "photo.jpg";
    request.output_path = c.output;
    request.unlock_text = "2036-01-01 00:00:00";
    request.password = "pw";
    request.keep_existing_output = c.keep_existing;
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return error
    // 27 (EFBIG), which the job can report.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.small_file_limit) {
      // Only the soft limit is lowered. The hard one stays, so the saved value can be put back
      // without privileges.
      rlimit small = saved;
      small.rlim_cur = 4096;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // The limit holds for the whole process, so it covers just this call and is lifted before the
    // checks, which may write output of their own.
    const JobResult result = run_seal_job(std::move(request));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "не удалось записать " + c.output + "\n\nCaused by:\n    " + c.cause);
  }
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"photo.jpg", "plain-file", "taken.zorb"}));
  EXPECT_EQ(read_text(folder / "taken.zorb"), "keep me");
}

// A job stopped from outside answers so and leaves no capsule, whichever
// output form was asked for.
TEST(SealJob, CancelledJobWritesNothing) {
  TempFolder folder;
  write_text(folder / "photo.jpg", kPayload);
  for (const char* name : {"capsule.zorb", "capsule.json"}) {
    SealJobRequest request;
    request.input_path = folder / "photo.jpg";
    request.output_path = folder / name;
    request.unlock_text = "2036-01-01 00:00:00";
    request.password = "pw";
    // The flag is raised before the job starts, so the result does not depend on timing.
    request.cancel = std::make_shared<CancelFlag>(true);
    const JobResult result = run_seal_job(std::move(request));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "Операция отменена");
  }
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"photo.jpg"}));
}

// The unlock instant must be strictly later than now, to the nanosecond;
// the tool asks for no password when this refuses.
TEST(SealPrecheck, UnlockMustBeStrictlyLaterThanNow) {
  TempFolder folder;
  write_text(folder / "note.txt", "x");
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // 2036-01-01T00:00:00Z
  const std::chrono::system_clock::time_point unlock{seconds(2082758400)};
  struct Case {
    std::string unlock_text;
    std::chrono::system_clock::time_point now;
    bool allow_past;
    bool accepted;
  };
  // Rows one and two lie one nanosecond apart on either side of the limit; equality already counts
  // as past. For the ".5Z" text the limit is unlock plus 500,000,000 ns, so 499,999,999 still
  // passes. The table compiles only where the system clock counts in nanoseconds or finer, since a
  // coarser clock has no implicit conversion from these sums.
  const Case cases[] = {
      {"2036-01-01 00:00:00", unlock - nanoseconds(1), false, true},
      {"2036-01-01 00:00:00", unlock, false, false},
      {"2036-01-01 00:00:00", unlock, true, true},
      {"2036-01-01 00:00:00", unlock + seconds(1), true, true},
      // Within the unlock second: the fraction decides.
      {"2036-01-01T00:00:00.5Z", unlock + nanoseconds(499'999'999), false, true},
      {"2036-01-01T00:00:00.5Z", unlock + nanoseconds(500'000'000), false, false},
  };
  for (const Case& c : cases) {
    SealJobRequest request;
    request.input_path = folder / "note.txt";
    request.output_path = folder / "out.zorb";
    request.unlock_text = c.unlock_text;
    request.allow_past = c.allow_past;
    const auto checked = seal_precheck(request, c.now);
    // The distance from the whole unlock second in clock ticks, to tell apart rows with the same
    // text.
    const std::string shown = c.unlock_text + " at +" + std::to_string((c.now - unlock).count());
    ASSERT_EQ(checked.ok(), c.accepted) << shown;
    if (!checked) {
      EXPECT_EQ(checked.error().failure_text(), kPastRefusal) << shown;
    }
  }
}

// The payload's size is refused before the password: past what AES-GCM can
// carry, or too large for a bare document. Sparse files stand for large ones.
TEST(SealPrecheck, RefusesSizesThatCannotBeSealedAsAsked) {
  TempFolder folder;
  // The file must exist before resize_file can stretch it. The added part reads as zeros and takes
  // almost no disk space where the file system supports holes.
  const auto sparse = [&folder](const std::string& name, std::uint64_t size) {
    write_text(folder / name, "x");
    std::filesystem::resize_file(folder / name, size);
    return folder / name;
  };
  // The 16 bytes are the tag that sealing adds to the ciphertext. A payload of ceiling minus 16
  // fills the inline form exactly, and minus 15 is one byte too many.
  const std::string at_ceiling = sparse("ceiling.bin", kInlineCiphertextCeiling - 16);
  const std::string past_ceiling = sparse("past.bin", kInlineCiphertextCeiling - 15);
  const std::string past_limit = sparse("huge.bin", kMaxPayloadSize + 1);
  const std::string at_limit = sparse("limit.bin", kMaxPayloadSize);
  const std::string needs_zorb = texts::payload_needs_container(folder / "out.json");
  struct Case {
    std::string input;
    std::string output;
    bool payload_bin;
    std::string refusal;  // empty: accepted
  };
  // The second row is refused though its size fits, because a separate payload.bin needs a
  // container to travel in. The fourth shows that a payload past the ceiling is accepted for a
  // .zorb without asking for payload_bin.
  const Case cases[] = {
      {at_ceiling, "out.json", false, ""},
      {at_ceiling, "out.json", true, needs_zorb},
      {past_ceiling, "out.json", false, needs_zorb},
      {past_ceiling, "out.zorb", false, ""},
      {at_limit, "out.zorb", false, ""},
      {past_limit, "out.zorb", false, std::string(texts::kPayloadTooLarge)},
  };
  for (const Case& c : cases) {
    SealJobRequest request;
    request.input_path = c.input;
    request.output_path = folder / c.output;
    request.unlock_text = "2036-01-01 00:00:00";
    request.payload_bin = c.payload_bin;
    const auto checked = seal_precheck(request, std::chrono::system_clock::now());
    const std::string shown = c.input + " → " + c.output;
    if (c.refusal.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not touched on an
      // accepted request.
      EXPECT_TRUE(checked.ok()) << shown << ": " << checked.error().failure_text();
    } else {
      ASSERT_FALSE(checked.ok()) << shown;
      EXPECT_EQ(checked.error().failure_text(), c.refusal) << shown;
    }
  }
}

// A pipe is looked at, never opened: opening it would wait for a writer, and
// reading would take bytes the seal needs. Its refusals are the job's.
TEST(SealPrecheck, LeavesPipesToTheJob) {
  TempFolder folder;
  // Nothing ever writes to this pipe, so a precheck that opened it for reading in the usual
  // blocking way would hang the test here.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  SealJobRequest request;
  request.input_path = folder / "pipe";
  request.output_path = folder / "out.zorb";
  request.unlock_text = "2036-01-01 00:00:00";
  EXPECT_TRUE(seal_precheck(request, std::chrono::system_clock::now()).ok());
  // A pipe's size cannot be judged in advance, but its date can: the input being a pipe must not
  // skip the remaining checks.
  request.unlock_text = "2036-1-1";
  EXPECT_EQ(seal_precheck(request, std::chrono::system_clock::now()).error().failure_text(),
            kFormatRefusal + std::string("\"2036-1-1\""));
}

}  // namespace
}  // namespace lateryn::test
