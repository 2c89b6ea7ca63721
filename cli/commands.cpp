#include "cli/commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "jobs/capsule_file.hpp"
#include "jobs/display_text.hpp"
#include "jobs/file_io.hpp"
#include "jobs/jobs.hpp"
#include "jobs/output_naming.hpp"
#include "jobs/system_info.hpp"
#include "jobs/unlock_text.hpp"
#include "cli/arguments.hpp"
#include "cli/password_input.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "lateryn/base/secret.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn::cli {
namespace {

constexpr const char* kSealUsage =
    "usage: lateryn seal INPUT --at WHEN [--out PATH] [--title T] [--owner O] [--location L]\n"
    "                    [--allow-past] [--password-file FILE]\n"
    "\n"
    "Запечатывает INPUT в капсулу, которая откроется в момент WHEN (раунд drand quicknet)\n"
    "и только с паролем. WHEN: \"2036-01-01 00:00:00\" (UTC) или RFC 3339 со смещением.\n"
    "Без --out капсула пишется рядом с INPUT как lateryn-YYYYMMDD-HHMMSS.zorb.\n"
    "Путь с расширением .zorb даёт контейнер с веб-открывашкой, иначе — голый capsule.json.\n"
    "--owner по умолчанию — имя пользователя системы. Пароль спрашивается дважды,\n"
    "если не указан --password-file (первая строка файла; \"-\" — стандартный ввод).\n";

constexpr const char* kOpenUsage =
    "usage: lateryn open CAPSULE --proof PROOF [--proof PROOF ...] [--out PATH] [--password-file FILE]\n"
    "\n"
    "Открывает капсулу (.zorb или capsule.json). Каждый PROOF — JSON ответа drand (начинается с \"{\")\n"
    "или путь к файлу с ним; они отдаются замкам капсулы по порядку, пустой PROOF оставляет замок\n"
    "без подписи. Без --out файл пишется рядом с капсулой под исходным именем и никогда не\n"
    "заменяет существующий.\n";

constexpr const char* kVerifyUsage =
    "usage: lateryn verify CAPSULE [--json]\n"
    "\n"
    "Проверяет капсулу без открытия: формат, алгоритмы, пороги KDF, дату и раунд, привязку\n"
    "к цепочке, целостность, подпись создателя. Код выхода 0 — VALID, 1 — INVALID или ошибка.\n";

constexpr const char* kPackUsage =
    "usage: lateryn pack CAPSULE_JSON OUT.zorb [--title T] [--beacon PROOF_FILE]\n"
    "\n"
    "Упаковывает готовый capsule.json в контейнер .zorb. --beacon встраивает ответ drand\n"
    "(с полем randomness) для раунда капсулы; подпись проверяется перед встраиванием.\n";

constexpr const char* kRoundUsage =
    "usage: lateryn round WHEN\n"
    "\n"
    "Печатает раунд drand quicknet для момента WHEN и момент публикации его подписи (UTC).\n";

// Every text below can carry strings from a capsule or a file name.
int print_result(const jobs::JobResult& result) {
  std::fputs(jobs::safe_to_show(result.text).c_str(), result.ok ? stdout : stderr);
  std::fputc('\n', result.ok ? stdout : stderr);
  return result.ok ? 0 : 1;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", jobs::safe_to_show(text).c_str());
  return 1;
}

// Parses or prints usage; nullopt means the caller returns `exit_code`.
std::optional<ParsedArguments> parse_or_usage(const std::vector<std::string>& args, const OptionSpec& spec,
                                              const char* usage, int& exit_code) {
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
  return std::move(arguments);
}

// Fills `password` from the password file or the terminal (twice when
// `confirm`); on failure it is left empty.
InputStatus obtain_password(const ParsedArguments& args, bool confirm, SecretText& password) {
  InputStatus status = [&]() -> InputStatus {
    if (auto file = args.value("--password-file")) return read_password_file(*file, password);
    if (auto asked = prompt_password("Пароль: ", password); !asked || !confirm) return asked;
    SecretText again;
    auto asked_again = prompt_password("Повторите пароль: ", again);
    if (!asked_again) return asked_again;
    if (again.view() != password.view()) return jobs::AppError{"пароли не совпадают", {}};
    return {};
  }();
  // The desktop never starts a job without a password; neither does the tool.
  if (status && password.empty()) status = jobs::AppError{"пароль пуст — введите пароль", {}};
  if (!status) password.clear();
  return status;
}

// Whether the seal job is bound to stop before the password matters: an input
// that cannot be read or is empty or is the output itself, an unlock text it
// refuses. The job itself
// decides; this only spares the user typing a password for nothing.
bool seal_stops_early(const jobs::SealJobRequest& request) {
  struct stat info {};
  if (jobs::same_file(request.input_path, request.output_path)) return true;
  const char* input = request.input_path.c_str();
  if (::stat(input, &info) != 0 || S_ISDIR(info.st_mode) || ::access(input, R_OK) != 0) return true;
  if (S_ISREG(info.st_mode) && info.st_size == 0) return true;
  const auto unlock = jobs::parse_unlock_text(jobs::trim(request.unlock_text));
  if (!unlock) return true;
  return !request.allow_past && unlock->unix_seconds < jobs::current_unix_seconds();
}

// The ids of the capsule's locks in document order; nothing when it does not load.
std::optional<std::vector<std::string>> lock_ids(const std::string& capsule_path) {
  auto text = jobs::read_capsule_file(jobs::trim(capsule_path));
  if (!text) return std::nullopt;
  auto document = parse_json(text.value());
  if (!document) return std::nullopt;
  auto capsule = parse_capsule(std::move(document).value());
  if (!capsule) return std::nullopt;
  std::vector<std::string> ids;
  for (const BeaconEntry& lock : capsule->beacons) ids.push_back(lock.id);
  return ids;
}

}  // namespace

int usage_error(const std::string& usage, const std::string& problem) {
  std::fprintf(stderr, "lateryn: %s\n\n%s", problem.c_str(), usage.c_str());
  return 2;
}

int seal_command(const std::vector<std::string>& raw) {
  int exit_code = 0;
  const OptionSpec spec{{"--at", "--out", "--title", "--owner", "--location", "--password-file"}, {"--allow-past"}};
  auto args = parse_or_usage(raw, spec, kSealUsage, exit_code);
  if (!args) return exit_code;
  if (args->positional.size() != 1) return usage_error(kSealUsage, "seal needs exactly one INPUT file");
  if (!args->value("--at")) return usage_error(kSealUsage, "seal needs --at WHEN");
  const auto out = args->value("--out");
  if (out && jobs::trim(*out).empty()) return usage_error(kSealUsage, "--out needs a path");

  jobs::SealJobRequest request;
  request.input_path = args->positional.front();
  request.unlock_text = *args->value("--at");
  if (out) {
    request.output_path = *out;
  } else {
    request.output_path = jobs::default_seal_output(request.input_path, jobs::current_unix_seconds());
    request.keep_existing_output = true;
  }
  request.title = args->value("--title").value_or("");
  request.owner = args->value("--owner").value_or(jobs::user_name());
  request.location = args->value("--location").value_or("");
  request.allow_past = args->flag("--allow-past");
  if (seal_stops_early(request)) return print_result(jobs::run_seal_job(std::move(request)));
  if (auto asked = obtain_password(*args, true, request.password); !asked) return fail(asked.error().joined());
  return print_result(jobs::run_seal_job(std::move(request)));
}

int open_command(const std::vector<std::string>& raw) {
  int exit_code = 0;
  const OptionSpec spec{{"--proof", "--out", "--password-file"}, {}};
  auto args = parse_or_usage(raw, spec, kOpenUsage, exit_code);
  if (!args) return exit_code;
  if (args->positional.size() != 1) return usage_error(kOpenUsage, "open needs exactly one CAPSULE");
  const auto& proofs = args->all("--proof");
  if (proofs.empty()) return usage_error(kOpenUsage, "open needs --proof PROOF (one per lock)");

  jobs::OpenJobRequest request;
  request.capsule_path = args->positional.front();
  request.output_path = args->value("--out").value_or("");
  // The proofs go to the capsule's locks in document order. A capsule that
  // cannot be loaded fails in the job with the job's own message, before
  // anyone is asked for a password.
  const auto locks = lock_ids(request.capsule_path);
  if (!locks) return print_result(jobs::run_open_job(std::move(request)));
  if (proofs.size() > locks->size())
    return usage_error(kOpenUsage, std::to_string(proofs.size()) + " proofs given, but the capsule has " +
                                       std::to_string(locks->size()) + " lock(s)");
  for (std::size_t i = 0; i < proofs.size(); ++i) request.proofs.push_back({(*locks)[i], proofs[i]});

  if (auto asked = obtain_password(*args, false, request.password); !asked) return fail(asked.error().joined());
  return print_result(jobs::run_open_job(std::move(request)));
}

namespace {

const char* status_word(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Fail: return "fail";
    case CheckStatus::Skipped: return "skipped";
  }
  return "";
}

const char* status_cell(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return "✓ pass";
    case CheckStatus::Fail: return "✗ FAIL";
    case CheckStatus::Skipped: return "— skipped";
  }
  return "";
}

std::string verification_json(const jobs::VerificationRun& run, const VerifyReport& report) {
  // Written by hand: the checks keep their report order.
  std::string out = "{\"capsuleHash\":";
  if (run.capsule_hash) append_json_string(out, *run.capsule_hash);
  else out += "null";
  out += ",\"valid\":";
  out += report.valid ? "true" : "false";
  out += ",\"checks\":{";
  for (std::size_t i = 0; i < kVerifyCheckCount; ++i) {
    if (i) out += ',';
    append_json_string(out, check_name(static_cast<VerifyCheck>(i)));
    out += ':';
    append_json_string(out, status_word(report.checks[i]));
  }
  out += "}";
  for (const auto& [name, list] : {std::pair{"warnings", &report.warnings}, std::pair{"errors", &report.errors}}) {
    out += ",\"";
    out += name;
    out += "\":[";
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i) out += ',';
      append_json_string(out, (*list)[i]);
    }
    out += ']';
  }
  // Last, so that every member before it reads as it always has.
  out += ",\"creatorKey\":";
  if (report.creator_key) append_json_string(out, *report.creator_key);
  else out += "null";
  out += '}';
  return out;
}

std::string verification_text(const jobs::VerificationRun& run, const VerifyReport& report) {
  std::string out;
  if (run.capsule_hash) out += "identity\n" + *run.capsule_hash + "\n";
  if (run.unlock)
    out += "Дата открытия: " + run.unlock->publication + " UTC · round " + std::to_string(run.unlock->round) +
           " · " + (run.unlock->available ? "уже доступна" : "ещё не доступна") + "\n";
  out += run.has_meta_enc
             ? "Дата создания и метаданные: зашифрованы (metaEnc) — видны только после открытия обоими факторами.\n"
             : "Метаданных нет: капсула не содержит metaEnc.\n";
  for (std::size_t i = 0; i < kVerifyCheckCount; ++i) {
    std::string label = jobs::check_label(static_cast<VerifyCheck>(i));
    // Pad by characters, not bytes, so the status column lines up.
    std::size_t width = 0;
    for (unsigned char c : label) width += (c & 0xC0) != 0x80;
    label.append(width < 20 ? 20 - width : 1, ' ');
    out += label + status_cell(report.checks[i]);
    // Whose signature: next to the result, so "pass" never stands without a signer.
    if (static_cast<VerifyCheck>(i) == VerifyCheck::CreatorSignature && report.creator_key)
      out += " · ключ " + *report.creator_key;
    out += "\n";
  }
  for (const auto& warning : report.warnings) out += "предупреждение: " + warning + "\n";
  for (const auto& error : report.errors) out += "ошибка: " + error + "\n";
  out += report.valid ? "VALID — ни одна проверка не провалена.\n" : "INVALID — как минимум одна проверка провалена.\n";
  return out;
}

}  // namespace

int verify_command(const std::vector<std::string>& raw) {
  int exit_code = 0;
  auto args = parse_or_usage(raw, OptionSpec{{}, {"--json"}}, kVerifyUsage, exit_code);
  if (!args) return exit_code;
  if (args->positional.size() != 1) return usage_error(kVerifyUsage, "verify needs exactly one CAPSULE");
  const jobs::VerificationRun run = jobs::run_verification(args->positional.front(), jobs::current_unix_seconds());
  if (const auto* error = std::get_if<std::string>(&run.outcome)) return fail("Ошибка: " + *error);
  const auto& report = std::get<VerifyReport>(run.outcome);
  const std::string text = args->flag("--json")
                               ? jobs::safe_to_show(verification_json(run, report), jobs::EscapeStyle::Json) + "\n"
                               : jobs::safe_to_show(verification_text(run, report));
  std::fputs(text.c_str(), stdout);
  return report.valid ? 0 : 1;
}

int pack_command(const std::vector<std::string>& raw) {
  int exit_code = 0;
  auto args = parse_or_usage(raw, OptionSpec{{"--title", "--beacon"}, {}}, kPackUsage, exit_code);
  if (!args) return exit_code;
  if (args->positional.size() != 2) return usage_error(kPackUsage, "pack needs CAPSULE_JSON and OUT.zorb");
  const std::string& input = args->positional[0];
  const std::filesystem::path output = args->positional[1];

  auto text = jobs::read_capsule_file(input);
  if (!text) return fail(text.error().joined());
  // The container writer reads only what it needs; a page must carry only a
  // capsule that the opener and every other reader accept.
  auto document = parse_json(text.value());
  if (!document) return fail(jobs::display_path(input) + " — не валидный JSON: " + document.error().display());
  if (auto valid = validate_capsule(document.value()); !valid)
    return fail(jobs::display_path(input) + " — капсула не валидна: " + valid.error().display());
  ContainerOptions options;
  options.capsule_json = text.value();
  options.capsule_document = &document.value();
  options.title = args->value("--title");
  if (auto beacon_path = args->value("--beacon")) {
    auto beacon_text = jobs::read_whole_file(*beacon_path);
    if (!beacon_text)
      return fail("не удалось прочитать файл подписи " + *beacon_path + ": " + jobs::os_error_text(beacon_text.error()));
    auto beacon = parse_json(beacon_text.value());
    const JsonValue* round = beacon ? beacon->find("round") : nullptr;
    const JsonValue* signature = beacon ? beacon->find("signature") : nullptr;
    const JsonValue* randomness = beacon ? beacon->find("randomness") : nullptr;
    if (!round || !round->as_unsigned() || !signature || !signature->is_string() || !randomness ||
        !randomness->is_string())
      return fail(*beacon_path + ": ожидается ответ drand вида {\"round\": N, \"signature\": \"…\", \"randomness\": \"…\"}");
    // Embed only a beacon that opens this capsule: the right round, a genuine signature.
    if (auto document = parse_json(text.value())) {
      if (const JsonValue* lock_round = document->at_pointer("/unlock/beacons/0/round");
          lock_round && lock_round->as_unsigned() != round->as_unsigned())
        return fail(*beacon_path + ": подпись для раунда " + std::to_string(*round->as_unsigned()) +
                    ", а капсула ждёт раунд " + std::to_string(lock_round->as_unsigned().value_or(0)));
    }
    if (auto checked = verify_round_signature(kQuicknetPublicKey, *round->as_unsigned(), *signature->as_string());
        !checked)
      return fail(*beacon_path + ": " + checked.error().display());
    // The randomness of a round is the SHA-256 of its signature; a page that
    // shows it must not show anything else.
    const auto signature_bytes = from_hex(*signature->as_string());
    const std::string expected_randomness = to_hex(sha256(*signature_bytes));
    if (from_hex(*randomness->as_string()) != from_hex(expected_randomness))
      return fail(*beacon_path + ": randomness не совпадает с SHA-256 подписи раунда");
    options.embedded_beacon = EmbeddedBeacon{*round->as_unsigned(), to_hex(*signature_bytes), expected_randomness};
  }
  auto container = build_container(options);
  if (!container) return fail("сборка .zorb не удалась: " + container.error().display());
  if (auto written = jobs::write_file_replacing(output, container.value()); !written)
    return fail("не удалось записать " + jobs::display_path(output) + ": " + jobs::os_error_text(written.error()));
  std::printf("Контейнер записан: %s\n", jobs::safe_to_show(jobs::display_path(output)).c_str());
  return 0;
}

int round_command(const std::vector<std::string>& raw) {
  int exit_code = 0;
  auto args = parse_or_usage(raw, OptionSpec{}, kRoundUsage, exit_code);
  if (!args) return exit_code;
  if (args->positional.size() != 1) return usage_error(kRoundUsage, "round needs exactly one WHEN");
  const std::string when = jobs::trim(args->positional.front());
  const auto instant = jobs::parse_unlock_text(when);
  if (!instant)
    return fail("дата должна быть в формате YYYY-MM-DD H:M:S (UTC), например 2036-01-01 00:00:00, получено " +
                jobs::quoted_for_message(when));
  const ChainInfo chain = quicknet_chain();
  const std::uint64_t round = round_at(chain, instant->unix_seconds);
  std::printf("round %llu\npublished %s UTC\n", static_cast<unsigned long long>(round),
              jobs::publication_text(round_instant(chain, round)).c_str());
  return 0;
}

}  // namespace lateryn::cli
