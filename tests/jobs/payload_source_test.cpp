// Where an open takes payload.bin from: the one file opened when the capsule
// was read, whatever the path names afterwards, and only when the document
// names it; and capsules whose ciphertext form and container disagree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jobs/capsule_file.hpp"
#include "jobs/jobs.hpp"
#include "jobs/texts.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/jobs/job_fixtures.hpp"
#include "tests/jobs/payload_fixtures.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

// A payload.bin capsule sealed once for the process, and what it holds.
struct PayloadCapsule {
  TempFolder folder;
  std::string container;
  std::string payload = pattern(300 * 1024);

  PayloadCapsule() {
    write_text(folder / "film.mkv", payload);
    SealJobRequest seal = seal_request(folder, "film.mkv", "film.zorb");
    seal.payload_bin = true;
    const JobResult sealed = run_seal_job(std::move(seal));
    EXPECT_TRUE(sealed.ok) << sealed.text;
    container = folder / "film.zorb";
  }
};

const PayloadCapsule& payload_capsule() {
  static const PayloadCapsule capsule;
  return capsule;
}

// The open job's answer, with a guard against a job that waits for ever on a
// FIFO: a writer that comes and goes lets the read end, and the test fails.
JobResult open_without_hanging(OpenJobRequest request, const std::vector<std::string>& fifos) {
  auto answer = std::async(std::launch::async, [&request] { return run_open_job(std::move(request)); });
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the open waits on a FIFO";
    for (const std::string& fifo : fifos) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  return answer.get();
}

// The members of a container, by name, in their order.
struct Member {
  std::string name;
  std::string content;
};

std::vector<Member> read_members(const std::string& container) {
  const std::string bytes = read_text(container);
  std::vector<Member> members;
  for (const ContainerMember& member : members_of(container))
    members.push_back({member.name, bytes.substr(static_cast<std::size_t>(member.offset),
                                                 static_cast<std::size_t>(member.size))});
  return members;
}

void write_members(const std::string& container, const std::vector<Member>& members) {
  std::vector<ZipEntry> entries;
  for (const Member& member : members) entries.push_back({member.name, as_bytes(member.content)});
  auto zip = write_stored_zip(entries);
  ASSERT_TRUE(zip) << zip.error().display();
  write_text(container, std::string(zip->begin(), zip->end()));
}

std::string& content_of(std::vector<Member>& members, const std::string& name) {
  for (Member& member : members)
    if (member.name == name) return member.content;
  ADD_FAILURE() << "no member " << name;
  return members.front().content;
}

// The capsule is read, and then what its path (or its payload.bin's) names
// changes: a FIFO in its place, or another file. The open still reads the
// file it was loaded from, and gives the sealed bytes.
TEST(PayloadSource, PayloadBinComesFromTheFileOpenedWithTheCapsule) {
  const PayloadCapsule& sealed = payload_capsule();
  struct Case {
    const char* what;
    bool extracted;  // capsule.json with payload.bin beside it, else the container
    bool fifo;       // a FIFO takes the file's place, else other bytes
  };
  const Case cases[] = {
      {"container replaced by a FIFO", false, true},
      {"container replaced by other bytes", false, false},
      {"payload.bin replaced by a FIFO", true, true},
      {"payload.bin replaced by other bytes", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    std::string capsule = place / "film.zorb";
    std::filesystem::copy_file(sealed.container, capsule);
    if (c.extracted) {
      extract(capsule, place.path());
      std::filesystem::remove(capsule);
      capsule = place / "capsule.json";
    }
    auto loaded = load_capsule(capsule);
    ASSERT_TRUE(loaded) << loaded.error().joined();

    const std::string replaced = c.extracted ? place / "payload.bin" : capsule;
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(replaced));
    std::filesystem::remove(replaced);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(replaced.c_str(), 0600), 0);
    } else {
      write_text(replaced, std::string(size, 'x'));
    }
    OpenJobRequest request = open_request(capsule);
    request.capsule = std::move(loaded).value();
    const JobResult opened = open_without_hanging(std::move(request), {replaced});
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(read_text(place / "film.mkv"), sealed.payload);
  }
}

// The document's payload.ciphertext decides where the ciphertext is; a
// container whose members say otherwise, or a payload.bin too short to hold
// a tag, is refused before any proof or password is looked at, and nothing
// is written.
TEST(PayloadSource, TheCiphertextFormAndTheMembersMustAgree) {
  const PayloadCapsule& sealed = payload_capsule();
  std::vector<Member> payload_members = read_members(sealed.container);
  std::vector<Member> inline_with_payload = read_members(SealedCapsules::container().path);
  inline_with_payload.insert(inline_with_payload.begin() + 1, {"payload.bin", content_of(payload_members, "payload.bin")});
  std::vector<Member> other_reference = payload_members;
  std::string& document = content_of(other_reference, "capsule.json");
  const std::string reference = "\"zorb://payload.bin\"";
  document.replace(document.find(reference), reference.size(), "\"zorb://payload.bim\"");
  std::vector<Member> short_payload = payload_members;
  content_of(short_payload, "payload.bin").resize(15);

  struct Case {
    const char* what;
    const std::vector<Member>& members;
    std::string (*refusal)(std::string_view capsule_path);
  };
  const Case cases[] = {
      {"an inline capsule with a payload.bin", inline_with_payload, texts::inline_capsule_with_payload_file},
      {"a reference to another member", other_reference,
       [](std::string_view) {
         return std::string("ОТКАЗ: open: ciphertext is stored by reference — fetch the bytes and inline them before open()");
       }},
      {"a payload.bin shorter than its tag", short_payload, texts::payload_file_too_short},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    write_members(place / "film.zorb", c.members);
    const JobResult opened = run_open_job(open_request(place / "film.zorb", std::string(kRound12040883Signature)));
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.text, c.refusal(place / "film.zorb"));
    EXPECT_EQ(folder_names(place.path()), std::vector<std::string>{"film.zorb"});
  }

  // The same short payload.bin beside an extracted capsule.json.
  TempFolder place;
  write_text(place / "capsule.json", content_of(short_payload, "capsule.json"));
  write_text(place / "payload.bin", content_of(short_payload, "payload.bin"));
  const JobResult opened = run_open_job(open_request(place / "capsule.json"));
  EXPECT_EQ(opened.text, texts::payload_file_too_short(place / "capsule.json"));

  // The inline capsule with a payload.bin again, read whole through a pipe.
  write_members(place / "film.zorb", inline_with_payload);
  const std::string container = read_text(place / "film.zorb");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    for (std::size_t done = 0; done < container.size();) {
      const ssize_t n = ::write(ends[1], container.data() + done, container.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(ends[0]);
  const JobResult piped = run_open_job(open_request(pipe_path));
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(piped.text, texts::inline_capsule_with_payload_file(pipe_path));
}

}  // namespace
}  // namespace lateryn::test
