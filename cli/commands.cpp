/*
 * Turns the raw arguments of each subcommand into an exit code: 0 for success, 1 for a failed job
 * or check, 2 for a wrong call. A command parses through parse_or_usage and returns at once when
 * that yields nothing, then checks its positionals, fills a job request and prints what the job
 * reports; round works out its answer without a job. Commands that need a password make their
 * other refusals before asking for it. The table in commands() ties each name to its usage text,
 * option set and function, and find_command searches it.
 */
#include "cli/commands.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "jobs/calendar_file.hpp"
#include "jobs/capsule_file.hpp"
#include "jobs/display_text.hpp"
#include "jobs/file_io.hpp"
#include "jobs/jobs.hpp"
#include "jobs/output_naming.hpp"
#include "jobs/pack_job.hpp"
#include "jobs/renew_job.hpp"
#include "jobs/texts.hpp"
#include "jobs/system_info.hpp"
#include "jobs/unlock_text.hpp"
#include "cli/arguments.hpp"
#include "cli/password_input.hpp"
#include "cli/progress_line.hpp"
#include "cli/tool_wording.hpp"
#include "cli/unlock_argument.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::cli {
namespace {

// Every text below can carry strings from a capsule or a file name.
int print_result(const jobs::JobResult& result, std::string_view seal_output = {}) {
  // The job's ok flag picks both the stream and the exit code, so the text of a failed job goes to
  // stderr and leaves redirected output empty.
  std::fputs(jobs::safe_to_show(tool_wording(result.text, seal_output)).c_str(), result.ok ? stdout : stderr);
  std::fputc('\n', result.ok ? stdout : stderr);
  return result.ok ? 0 : 1;
}

int fail(const std::string& text, std::string_view seal_output = {}) {
  std::fprintf(stderr, "%s\n", jobs::safe_to_show(tool_wording(text, seal_output)).c_str());
  return 1;
}

// Parses or prints usage; nullopt means the caller returns `exit_code`.
std::optional<ParsedArguments> parse_or_usage(const std::vector<std::string>& args, const OptionSpec& spec,
                                              const char* usage, int& exit_code) {
  // exit_code is written only on the two paths that return nullopt: 2 for bad arguments, 0 for
  // help. Help is looked at after the whole parse, so an unknown option beside --help is still a
  // usage error.
  auto parsed = parse_arguments(args, spec);
  if (auto* error = std::get_if<UsageError>(&parsed)) {
    exit_code = usage_error(usage, error->message);
    return std::nullopt;
  }
  auto& arguments = std::get<ParsedArguments>(parsed);
  if (arguments.help) {
    std::fputs(usage, stdout);
    exit_code = 0;
    return std::nullopt;
  }
  // `arguments` is a reference into the variant, so without the move the parsed lists would be
  // copied into the result.
  return std::move(arguments);
}

// Fills `password` from the password file or the terminal (twice when
// `confirm`); on failure it is left empty.
InputStatus obtain_password(const ParsedArguments& args, bool confirm, SecretText& password) {
  // The lambda gathers every early return into one status, so the empty check and the clearing
  // below apply to file and terminal input alike.
  InputStatus status = [&]() -> InputStatus {
    if (auto file = args.value("--password-file")) return read_password_file(*file, password);
    // Returns here when the first prompt fails or when no confirmation is wanted; only a
    // successful first entry with `confirm` goes on to the second prompt.
    if (auto asked = prompt_password(texts::kPasswordPrompt.data(), password); !asked || !confirm) return asked;
    SecretText again;
    auto asked_again = prompt_password(texts::kPasswordAgainPrompt.data(), again);
    if (!asked_again) return asked_again;
    if (again.view() != password.view()) return jobs::AppError{std::string(texts::kPasswordsDiffer), {}};
    return {};
  }();
  // The desktop never starts a job without a password; neither does the tool.
  if (status && password.empty()) status = jobs::AppError{std::string(texts::kPasswordEmpty), {}};
  // When the two entries differ, the first one is still in `password`; this is what keeps the
  // promise that a failure leaves it empty.
  if (!status) password.clear();
  return status;
}

// The path as the reminder names it, absolute: it is read years later, anywhere.
std::string absolute_display_path(const std::string& path) {
  // With the error_code overload a failure does not throw here; the path is then shown as it was
  // given.
  std::error_code error;
  const auto absolute = std::filesystem::absolute(jobs::path_from_utf8(path), error);
  return jobs::display_path(error ? jobs::path_from_utf8(path) : absolute);
}

// The "capsuleHash: sha256:…" line of the seal's report.
std::string capsule_hash_in(const std::string& report) {
  // The label must match the report's wording exactly, or the result is empty. If the hash ends
  // the report without a line feed, find gives npos, and the huge length that results makes substr
  // take the rest.
  constexpr std::string_view kLabel = "capsuleHash: ";
  const std::size_t at = report.find(kLabel);
  if (at == std::string::npos) return {};
  const std::size_t from = at + kLabel.size();
  return report.substr(from, report.find('\n', from) - from);
}

// Whether two paths name one file: the same existing file, or the same place.
bool same_path(const std::string& a, const std::string& b) {
  // The file comparison catches one existing file under two names. The comparison of paths covers
  // files that do not exist yet, such as a capsule still to be sealed: in /tmp, "a/../x.ics" and
  // "x.ics" both become "/tmp/x.ics". If either path cannot be made absolute, the two count as
  // different.
  const auto path_a = jobs::path_from_utf8(a), path_b = jobs::path_from_utf8(b);
  if (jobs::same_file(path_a, path_b)) return true;
  std::error_code error_a, error_b;
  const auto absolute_a = std::filesystem::absolute(path_a, error_a), absolute_b = std::filesystem::absolute(path_b, error_b);
  return !error_a && !error_b && absolute_a.lexically_normal() == absolute_b.lexically_normal();
}

// Something, even a dangling link, is at `path`.
bool something_at(const std::string& path) {
  std::error_code error;
  // symlink_status looks at the link itself, where status would follow it and report a dangling
  // link as not found.
  const auto status = std::filesystem::symlink_status(jobs::path_from_utf8(path), error);
  return status.type() != std::filesystem::file_type::not_found && status.type() != std::filesystem::file_type::none;
}

// The names carry their dashes because parse_arguments compares them with the text before '='.
// "--help" is missing on purpose: the parser handles it for every command. The same sets go into
// the commands() table, so an option added here reaches both.
const OptionSpec kSealOptions{{"--at", "--out", "--title", "--owner", "--location", "--password-file", "--ics"},
                              {"--allow-past", "--payload-bin", "--force"}};
const OptionSpec kOpenOptions{{"--proof", "--out", "--password-file"}, {}};
const OptionSpec kVerifyOptions{{}, {"--json"}};
const OptionSpec kPackOptions{{"--title", "--beacon"}, {}};
const OptionSpec kNoOptions{};

}  // namespace

// Exit code 2 sets a wrong call apart from 1, a job or check that failed. The problem is printed
// first, then the usage, both to stderr.
int usage_error(const std::string& usage, const std::string& problem) {
  std::fprintf(stderr, "lateryn: %s\n\n%s", problem.c_str(), usage.c_str());
  return 2;
}

// The steps run from cheap refusals to lasting effects: argument checks, the precheck, files in
// the way, the password, the seal, and last the reminder. Moving a check below the password prompt
// would make the user type a password for a call that is refused anyway.
int seal_command(const std::vector<std::string>& raw) {
  int exit_code = 0;
  auto args = parse_or_usage(raw, kSealOptions, texts::kSealUsage.data(), exit_code);
  if (!args) return exit_code;
  if (args->positional.size() != 1) return usage_error(texts::kSealUsage.data(), "seal needs exactly one INPUT file");
  if (!args->value("--at")) return usage_error(texts::kSealUsage.data(), "seal needs --at WHEN");
  // "--out=" yields an empty value, not an absent one, so it is refused here instead of quietly
  // falling back to the default name. The trim serves only this test; the path is stored as given.
  const auto out = args->value("--out");
  if (out && jobs::trim(*out).empty()) return usage_error(texts::kSealUsage.data(), "--out needs a path");

  jobs::SealJobRequest request;
  request.input_path = args->positional.front();
  request.unlock_text = unlock_argument(*args->value("--at"));
  const bool force = args->flag("--force");
  if (out) {
    request.output_path = *out;
    // Even with --force given, a file that appears there while sealing stays.
    request.keep_existing_output = !force;
  } else {
    // The user did not choose this name, so --force does not apply to it and an existing file is
    // kept.
    request.output_path = jobs::default_seal_output(request.input_path, jobs::current_unix_seconds());
    request.keep_existing_output = true;
  }
  request.title = args->value("--title").value_or("");
  // The user name stands in only when --owner is absent; an explicit "--owner=" leaves the owner
  // empty.
  request.owner = args->value("--owner").value_or(jobs::user_name());
  request.location = args->value("--location").value_or("");
  request.allow_past = args->flag("--allow-past");
  request.payload_bin = args->flag("--payload-bin");
  // Refusals that do not depend on the password come before it is asked for.
  const auto checked = jobs::seal_precheck(request, std::chrono::system_clock::now());
  // The seal's texts name its output as the job shows it.
  const std::string shown_output = jobs::display_path(jobs::path_from_utf8(request.output_path));
  if (!checked) return fail(checked.error().failure_text(), shown_output);
  // The tool never replaces a file unasked: an earlier capsule may be the only copy of what it holds.
  if (out && !force && something_at(request.output_path))
    return fail(texts::seal_output_exists(jobs::display_path(request.output_path), "--out"));
  const auto ics = args->value("--ics");
  if (ics && jobs::trim(*ics).empty()) return usage_error(texts::kSealUsage.data(), "--ics needs a path");
  // Not even --force lets the reminder take the place of the input or of the capsule.
  if (ics && (same_path(*ics, request.input_path) || same_path(*ics, request.output_path)))
    return usage_error(texts::kSealUsage.data(), "--ics must name a file other than INPUT and the capsule");
  // Checked now so that a reminder in the way is reported before the seal and not after it.
  // write_calendar_file is given `force` as well, for a file that turns up in between.
  if (ics && !force && something_at(*ics)) return fail(texts::seal_output_exists(jobs::display_path(*ics), "--ics"));
  // `true` asks twice at the terminal, because a mistyped password would otherwise show only when
  // the capsule is to be opened. A password file is read once.
  if (auto asked = obtain_password(*args, true, request.password); !asked) return fail(asked.error().joined());
  request.progress = std::make_shared<jobs::JobProgress>();
  // Everything needed later is taken out of `request` before the lambda below moves it: this
  // token, and the reminder's path and title. After the move those fields can no longer be relied
  // on.
  const jobs::ProgressToken progress = request.progress;
  jobs::CapsuleReminder reminder;
  reminder.capsule_path = absolute_display_path(request.output_path);
  reminder.title = request.title;
  // The round comes from the instant the precheck returned, so the unlock text is not parsed a
  // second time here.
  reminder.round = round_at(quicknet_chain(), checked->unix_seconds);
  const jobs::JobResult result = run_with_progress(texts::kSealingProgress, progress,
                                                   [request = std::move(request)]() mutable {
                                                     // Moving the request on into the job is why the
                                                     // lambda is mutable, and it leaves the lambda fit
                                                     // for a single call.
                                                     return jobs::run_seal_job(std::move(request));
                                                   });
  const int sealed = print_result(result, shown_output);
  // A failed seal writes no reminder, and without --ics the seal's own exit code is the command's.
  if (sealed != 0 || !ics) return sealed;
  // The hash exists only once the seal is done, and it is read from the unescaped result text, not
  // from what was printed.
  reminder.capsule_hash = capsule_hash_in(result.text);
  reminder.now = jobs::current_unix_seconds();
  const std::string calendar = jobs::calendar_text(jobs::capsule_reminder_event(reminder));
  // The capsule is already sealed at this point. If the reminder cannot be written, the command
  // returns 1 but leaves the capsule where it is.
  if (auto written = jobs::write_calendar_file(jobs::path_from_utf8(*ics), calendar, force); !written)
    return fail(jobs::AppError{texts::cannot_write(jobs::display_path(*ics)), {jobs::os_error_text(written.error())}}
                    .joined());
  std::printf("%s\n", jobs::safe_to_show(texts::reminder_written(jobs::display_path(*ics))).c_str());
  return 0;
}

int open_command(const std::vector<std::string>& raw) {
  int exit_code = 0;
  auto args = parse_or_usage(raw, kOpenOptions, texts::kOpenUsage.data(), exit_code);
  if (!args) return exit_code;
  if (args->positional.size() != 1) return usage_error(texts::kOpenUsage.data(), "open needs exactly one CAPSULE");
  // Order matters here: repeated --proof options keep the order of the command line, and the first
  // goes to the first lock.
  const auto& proofs = args->all("--proof");
  if (proofs.empty()) return usage_error(texts::kOpenUsage.data(), "open needs --proof PROOF (one per lock)");

  jobs::OpenJobRequest request;
  request.capsule_path = args->positional.front();
  request.output_path = args->value("--out").value_or("");
  // Loaded once, here: the proofs go to the capsule's locks in document
  // order, and a capsule that does not load fails with the job's own message
  // before anyone is asked for a password.
  auto capsule = jobs::load_capsule(jobs::path_from_utf8(jobs::trim(request.capsule_path)));
  if (!capsule) return fail(capsule.error().joined());
  const std::vector<BeaconEntry>& locks = capsule->capsule.beacons;
  // More proofs than locks would index past the end of `locks` in the loop below. Fewer are
  // accepted: two proofs for three locks go to locks[0] and locks[1], and the job is left to judge
  // whether they suffice.
  if (proofs.size() > locks.size())
    return usage_error(texts::kOpenUsage.data(), std::to_string(proofs.size()) + " proofs given, but the capsule has " +
                                       std::to_string(locks.size()) + " lock(s)");
  for (std::size_t i = 0; i < proofs.size(); ++i) request.proofs.push_back({locks[i].id, proofs[i]});
  // `locks` refers into `capsule`, so the pairing above has to be finished before this move, and
  // `locks` must not be read after it.
  request.capsule = std::move(capsule).value();

  // One prompt is enough, since nothing is being sealed under this password.
  if (auto asked = obtain_password(*args, false, request.password); !asked) return fail(asked.error().joined());
  request.progress = std::make_shared<jobs::JobProgress>();
  // Copied out first, as in seal_command, because the request is moved into the lambda within the
  // same call.
  const jobs::ProgressToken progress = request.progress;
  return print_result(run_with_progress(texts::kOpeningProgress, progress,
                                        [request = std::move(request)]() mutable {
                                          return jobs::run_open_job(std::move(request));
                                        }));
}

namespace {

// The words of the JSON report; status_cell holds those of the text report. With no default case,
// a compiler can warn about an enumerator that has no word, and the final return covers values
// outside the enum.
const char* status_word(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Fail: return "fail";
    case CheckStatus::Skipped: return "skipped";
  }
  return "";
}

// For the text report only; container_word gives the JSON value, so the symbols here can change
// without touching the JSON.
const char* container_cell(jobs::ContainerStatus status) {
  switch (status) {
    case jobs::ContainerStatus::Pass: return "✓ pass";
    case jobs::ContainerStatus::Warn: return "⚠ warn";
    case jobs::ContainerStatus::Fail: return "✗ FAIL";
  }
  return "";
}

const char* container_word(jobs::ContainerStatus status) {
  switch (status) {
    case jobs::ContainerStatus::Pass: return "pass";
    case jobs::ContainerStatus::Warn: return "warn";
    case jobs::ContainerStatus::Fail: return "fail";
  }
  return "";
}

// The JSON array of a list of texts.
void append_json_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The comma goes before each element but the first, so an empty list gives "[]" and no comma
    // trails.
    if (i) out += ',';
    append_json_string(out, list[i]);
  }
  out += ']';
}

// A report row: the label padded by characters, not bytes, so the status column lines up.
std::string report_row(std::string label, std::string_view cell) {
  std::size_t width = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is the two bytes C3
  // A9, and only C3 adds to the width.
  for (unsigned char c : label) width += (c & 0xC0) != 0x80;
  // Pads to 20 columns: a label of 12 characters gets 8 spaces. One of 20 or more still gets a
  // single space, so it never runs into the cell.
  label.append(width < 20 ? 20 - width : 1, ' ');
  return label.append(cell);
}

const char* status_cell(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return "✓ pass";
    case CheckStatus::Fail: return "✗ FAIL";
    case CheckStatus::Skipped: return "— skipped";
  }
  return "";
}

// `report` is the one held in run.outcome, passed separately because the caller has already taken
// it out of the variant. Absent values are written as null, so every member is present in each
// report.
std::string verification_json(const jobs::VerificationRun& run, const VerifyReport& report) {
  // Written by hand: the checks keep their report order.
  std::string out = "{\"capsuleHash\":";
  if (run.capsule_hash) append_json_string(out, *run.capsule_hash);
  else out += "null";
  out += ",\"valid\":";
  out += run.valid() ? "true" : "false";
  out += ",\"checks\":{";
  // The index doubles as the enum value and the position in report.checks, so the checks must be
  // numbered from 0 without gaps, in report order.
  for (std::size_t i = 0; i < kVerifyCheckCount; ++i) {
    if (i) out += ',';
    append_json_string(out, check_name(static_cast<VerifyCheck>(i)));
    out += ':';
    append_json_string(out, status_word(report.checks[i]));
  }
  out += "}";
  out += ",\"warnings\":";
  append_json_list(out, report.warnings);
  out += ",\"errors\":";
  append_json_list(out, report.errors);
  // Added last, so that every member before them reads as it always has.
  out += ",\"creatorKey\":";
  if (report.creator_key) append_json_string(out, *report.creator_key);
  else out += "null";
  out += ",\"container\":";
  // The container's findings stay in their own object and are not merged into the capsule's lists
  // above.
  if (run.container) {
    out += "{\"status\":";
    append_json_string(out, container_word(run.container->status));
    out += ",\"warnings\":";
    append_json_list(out, run.container->warnings);
    out += ",\"errors\":";
    append_json_list(out, run.container->errors);
    out += '}';
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::string verification_text(const jobs::VerificationRun& run, const VerifyReport& report) {
  std::string out;
  if (run.capsule_hash) out += "identity\n" + jobs::safe_to_show(*run.capsule_hash, jobs::EscapeStyle::Line) + "\n";
  // The unlock line depends on run.unlock alone, while the metadata line below is always printed,
  // with one text or the other.
  if (run.unlock)
    out += texts::unlock_moment(run.unlock->publication, run.unlock->round, run.unlock->available) + "\n";
  out += run.has_meta_enc ? texts::kMetadataEncrypted : texts::kNoMetadata;
  out += "\n";
  for (std::size_t i = 0; i < kVerifyCheckCount; ++i) {
    out += report_row(jobs::check_label(static_cast<VerifyCheck>(i)), status_cell(report.checks[i]));
    // Whose signature: next to the result, so "pass" never stands without a signer.
    if (static_cast<VerifyCheck>(i) == VerifyCheck::CreatorSignature && report.creator_key)
      out += texts::creator_key_note(*report.creator_key);
    out += "\n";
  }
  // One message a line: a line feed inside a quoted value must not start a
  // line of its own that could read as this report's verdict.
  const auto line = [](const std::string& text) { return jobs::safe_to_show(text, jobs::EscapeStyle::Line); };
  if (run.container) out += report_row(std::string(texts::kContainerLabel), container_cell(run.container->status)) + "\n";
  // All warnings come before all errors, the capsule's ahead of the container's within each kind,
  // and the verdict closes the report.
  for (const auto& warning : report.warnings) out += texts::report_warning(line(warning)) + "\n";
  if (run.container) {
    for (const auto& warning : run.container->warnings)
      out += texts::report_warning(texts::container_message(line(warning))) + "\n";
  }
  for (const auto& error : report.errors) out += texts::report_error(line(error)) + "\n";
  if (run.container) {
    for (const auto& error : run.container->errors) out += texts::report_error(texts::container_message(line(error))) + "\n";
  }
  out += jobs::verdict_text(run);
  out += "\n";
  return out;
}

}  // namespace

int verify_command(const std::vector<std::string>& raw) {
  int exit_code = 0;
  auto args = parse_or_usage(raw, kVerifyOptions, texts::kVerifyUsage.data(), exit_code);
  if (!args) return exit_code;
  if (args->positional.size() != 1) return usage_error(texts::kVerifyUsage.data(), "verify needs exactly one CAPSULE");
  const auto progress = std::make_shared<jobs::JobProgress>();
  // The lambda captures by reference, which works because its result is needed, and so it has
  // finished, before the call returns.
  const jobs::VerificationRun run = run_with_progress(texts::kCheckingProgress, progress, [&] {
    return jobs::run_verification(args->positional.front(), jobs::current_unix_seconds(), nullptr, progress);
  });
  // A string outcome means there is no report to print. The message goes to stderr with exit code
  // 1, also under --json, where stdout then stays empty.
  if (const auto* error = std::get_if<std::string>(&run.outcome)) return fail(texts::verification_failed(*error));
  const auto& report = std::get<VerifyReport>(run.outcome);
  // Escaping runs over the finished text, so the JSON form needs a style whose escapes are still
  // valid inside JSON strings.
  const std::string text = args->flag("--json")
                               ? jobs::safe_to_show(verification_json(run, report), jobs::EscapeStyle::Json) + "\n"
                               : jobs::safe_to_show(verification_text(run, report));
  std::fputs(text.c_str(), stdout);
  // An invalid capsule also gives 1, but its full report is on stdout; a script tells this from a
  // run without a report by the stream.
  return run.valid() ? 0 : 1;
}

int pack_command(const std::vector<std::string>& raw) {
  int exit_code = 0;
  auto args = parse_or_usage(raw, kPackOptions, texts::kPackUsage.data(), exit_code);
  if (!args) return exit_code;
  if (args->positional.size() != 2) return usage_error(texts::kPackUsage.data(), "pack needs CAPSULE_JSON and OUT.zorb");
  jobs::PackJobRequest request;
  request.capsule_path = args->positional[0];
  request.output_path = args->positional[1];
  // Title and beacon are handed on as optionals, so the job can tell an option left out from one
  // given empty; seal_command instead turns a missing title into "".
  request.title = args->value("--title");
  request.beacon_path = args->value("--beacon");
  return print_result(jobs::run_pack_job(request));
}

int renew_command(const std::vector<std::string>& raw) {
  int exit_code = 0;
  auto args = parse_or_usage(raw, kNoOptions, texts::kRenewUsage.data(), exit_code);
  if (!args) return exit_code;
  if (args->positional.empty() || args->positional.size() > 2)
    return usage_error(texts::kRenewUsage.data(), "renew needs IN.zorb and at most one OUT.zorb");
  jobs::RenewJobRequest request;
  request.input_path = args->positional[0];
  // With a single argument output_path keeps its default, and the choice of where to write is left
  // to the job.
  if (args->positional.size() == 2) request.output_path = args->positional[1];
  request.progress = std::make_shared<jobs::JobProgress>();
  const jobs::ProgressToken progress = request.progress;
  return print_result(run_with_progress(texts::kRenewingProgress, progress,
                                        [request = std::move(request)] { return jobs::run_renew_job(request); }));
}

int round_command(const std::vector<std::string>& raw) {
  int exit_code = 0;
  auto args = parse_or_usage(raw, kNoOptions, texts::kRoundUsage.data(), exit_code);
  if (!args) return exit_code;
  if (args->positional.size() != 1) return usage_error(texts::kRoundUsage.data(), "round needs exactly one WHEN");
  // The text takes the same route as seal's --at, through unlock_argument, so both commands accept
  // the same spellings of a moment.
  const std::string when = unlock_argument(args->positional.front());
  const auto instant = jobs::parse_unlock_text(when);
  if (!instant)
    return fail(texts::bad_unlock_text(jobs::quoted_for_message(when)));
  const ChainInfo chain = quicknet_chain();
  // The time printed below is worked out back from this round and is not the input repeated, so it
  // can differ from WHEN when that falls between two rounds.
  const std::uint64_t round = round_at(chain, instant->unix_seconds);
  // The cast matches %llu on platforms where std::uint64_t is unsigned long.
  std::printf("round %llu\npublished %s UTC\n", static_cast<unsigned long long>(round),
              jobs::publication_text(round_instant(chain, round)).c_str());
  return 0;
}

const std::vector<Command>& commands() {
  // Built on the first call and constant from then on, which is why find_command can hand out
  // pointers into it that hold until the program exits.
  static const std::vector<Command> table = {
      {"seal", texts::kSealUsage, kSealOptions, seal_command},
      {"open", texts::kOpenUsage, kOpenOptions, open_command},
      {"verify", texts::kVerifyUsage, kVerifyOptions, verify_command},
      {"pack", texts::kPackUsage, kPackOptions, pack_command},
      {"renew", texts::kRenewUsage, kNoOptions, renew_command},
      {"round", texts::kRoundUsage, kNoOptions, round_command},
  };
  return table;
}

// Names must match exactly, case included; an unknown one gives nullptr, which the caller has to
// check before use.
const Command* find_command(std::string_view name) {
  for (const Command& command : commands())
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace lateryn::cli
