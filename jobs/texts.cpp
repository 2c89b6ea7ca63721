/*
 * Builds the messages that have parts filled in at run time, mostly in Russian. Fixed wording and
 * arguments go through join, which concatenates them in the order given, and the result is a new
 * string that owns its text, so the string_view arguments need to live only until the call
 * returns. Nothing here keeps state, reads a file or the clock, or checks its arguments: the
 * caller decides that a message applies and passes paths, dates and fees already formatted. The
 * one argument that is rewritten is the path in the reminder's shell command, which shell_word
 * quotes.
 */
#include "jobs/texts.hpp"

namespace lateryn::texts {
namespace {

// Joins the pieces into one text.
template <class... Parts>
std::string join(const Parts&... parts) {
  // The fold over the comma operator appends the pieces from left to right. Each piece must be
  // something std::string::append takes by itself, such as a literal, a string_view or a string;
  // an integer does not compile, which is why the callers use std::to_string first. A string_view
  // is appended by its length, so it needs no terminating NUL.
  std::string text;
  (text.append(parts), ...);
  return text;
}

}  // namespace

std::string cannot_read(std::string_view path) { return join("не удалось прочитать ", path); }
std::string cannot_read_file(std::string_view path) { return join("не удалось прочитать файл ", path); }
std::string cannot_write(std::string_view path) { return join("не удалось записать ", path); }
// The path opens the sentence here, unlike in the cannot_read family, where it ends it.
std::string not_a_capsule_file(std::string_view path) {
  return join(path, " — не UTF-8 JSON и не .zorb-контейнер (файл повреждён или это не капсула)");
}
std::string not_valid_json(std::string_view path) { return join(path, " — не валидный JSON"); }

std::string cannot_read_password_file(std::string_view path) { return join("не удалось прочитать файл пароля ", path); }

// Takes the path of the input, the file that would be lost, and not the output path the user asked
// for.
std::string output_over_input(std::string_view input_path) {
  return join("капсула не может быть записана поверх исходного файла ", input_path,
              " — это единственная копия; укажите для капсулы другой путь");
}
// An empty title gets its own wording, so that no empty «» is shown. The test is for length zero:
// a title of one space is still put between the marks.
std::string reminder_summary(std::string_view title) {
  return title.empty() ? std::string("Открывается капсула Lateryn") : join("Открывается капсула «", title, "»");
}

namespace {

// The path as one word of a POSIX shell: in single quotes, each quote in it as '\''.
std::string shell_word(std::string_view text) {
  // Between single quotes a POSIX shell takes every character literally, so spaces, $, backslashes
  // and double quotes pass through as they are.
  std::string word = "'";
  for (const char c : text) {
    // A single quote cannot be written inside single quotes, so the word is closed, an escaped
    // quote is added and the word is opened again: it's becomes 'it'\''s'. Comparing byte by byte
    // works for UTF-8 too, because no byte of a multibyte character equals the ASCII quote.
    if (c == '\'') word += "'\\''";
    else word += c;
  }
  // Empty text comes out as '', which the shell still counts as one (empty) argument.
  return word + "'";
}

}  // namespace

std::string reminder_description(std::string_view capsule_path, std::uint64_t round, std::string_view publication,
                                 std::string_view chain_hash) {
  // The round appears once in the prose and once in each relay address. Both curl commands write
  // proof.json, so running either one is enough, and the open command reads that same name; the
  // three must change together. The capsule's path appears twice: plain for the reader, then
  // through shell_word for the command. " UTC" is added after the publication time, so that
  // argument must come without a zone.
  const std::string number = std::to_string(round);
  // The relays the open screen's fetch uses (net/relays.hpp), written out: this layer is below the network's.
  return join("Сегодня можно открыть капсулу Lateryn.\n",
              "Капсула: ", capsule_path, "\n",
              "Раунд drand quicknet: ", number, ", его подпись публикуется в ", publication, " UTC.\n",
              "Подпись раунда — у любого ретранслятора drand:\n",
              "curl -s https://api.drand.sh/", chain_hash, "/public/", number, " > proof.json\n",
              "curl -s https://drand.cloudflare.com/", chain_hash, "/public/", number, " > proof.json\n",
              "Открыть: lateryn open ", shell_word(capsule_path), " --proof proof.json\n",
              "или в Lateryn Desktop на вкладке «Открыть»; нужен и пароль капсулы.\n");
}

std::string seal_output_exists(std::string_view path, std::string_view option) {
  return join(path, " уже существует — lateryn seal не заменяет файлы без --force; укажите другой путь в ", option,
              " или добавьте --force, чтобы заменить его");
}
// The 25 MiB is part of the wording here, in payload_needs_container and in kSealUsage, not an
// argument; if the threshold changes, all three texts have to be edited.
std::string tool_payload_needs_container(std::string_view output_path) {
  return join(output_path,
              ": файл больше 25 МиБ (или указан --payload-bin) не помещается в капсулу .json — укажите в --out путь "
              "с расширением .zorb: зашифрованные данные лягут в контейнер как payload.bin");
}
std::string reminder_written(std::string_view path) { return join("Напоминание для календаря: ", path); }
// No quotation marks are added here; the argument must bring its own.
std::string bad_unlock_text(std::string_view quoted) {
  return join("дата открытия должна быть в формате YYYY-MM-DD H:M:S (UTC), например 2036-01-01 00:00:00, получено ",
              quoted);
}
std::string seal_failed(std::string_view error) { return join("запечатывание не удалось: ", error); }
std::string payload_needs_container(std::string_view output_path) {
  return join(output_path,
              ": файл больше 25 МиБ (или выбран payload.bin) не помещается в капсулу .json — сохраните капсулу "
              "с расширением .zorb: зашифрованные данные лягут в контейнер как payload.bin");
}
std::string payload_file_missing(std::string_view capsule_path) {
  return join(capsule_path,
              ": нет payload.bin с зашифрованными данными — он должен быть внутри .zorb или рядом с capsule.json");
}
// Names the payload's own path, while the neighbouring payload messages take the capsule's.
std::string payload_file_not_regular(std::string_view payload_path) {
  return join(payload_path, " — не обычный файл (канал, устройство или папка): payload.bin читается только из файла");
}
std::string payload_file_too_short(std::string_view capsule_path) {
  return join(capsule_path, ": payload.bin короче 16-байтового тега AES-GCM — данные повреждены");
}
std::string inline_capsule_with_payload_file(std::string_view capsule_path) {
  return join(capsule_path,
              ": шифротекст записан в capsule.json, но в контейнере есть и payload.bin — такой контейнер "
              "повреждён или подменён");
}
// The limit is printed as given with the unit after it, so it must already be in whole MiB: 64
// reads "больше 64 МиБ". The proof variant below counts in KiB. Neither contains a path, since
// they are causes shown beside a message that has one.
std::string larger_than_any_capsule(std::uint64_t limit_mib) {
  return join("больше ", std::to_string(limit_mib), " МиБ — такой капсулы не бывает (это не капсула)");
}
std::string larger_than_any_proof(std::uint64_t limit_kib) {
  return join("больше ", std::to_string(limit_kib), " КиБ — ответ drand намного короче (это не подпись раунда)");
}
std::string input_changed(std::string_view path) {
  return join("файл ", path, " изменился во время чтения — запечатайте его ещё раз, когда он не будет меняться");
}
std::string container_failed(std::string_view error) { return join("сборка .zorb не удалась: ", error); }
// Unlike in unlock_moment, no zone is added after the unlock time, so the argument has to carry
// one if it is to be shown. The report ends without a line break.
std::string sealed(std::string_view output_path, std::string_view capsule_hash, std::string_view unlock_at,
                   std::uint64_t round) {
  return join("Капсула записана: ", output_path, "\ncapsuleHash: ", capsule_hash, "\nОткроется: ", unlock_at,
              " (round ", std::to_string(round),
              ")\nКапсулу можно публиковать где угодно — из процесса вышел только шифротекст.");
}

std::string cannot_read_proof_file(std::string_view path) { return join("не удалось прочитать файл подписи ", path); }
std::string capsule_refused(std::string_view error) {
  return join("ОТКАЗ до какой-либо криптографии — капсула не валидна: ", error);
}
std::string open_refused(std::string_view error) { return join("ОТКАЗ: ", error); }
std::string opened(std::uint64_t size, std::string_view path) {
  return join("Открыто: ", std::to_string(size), " байт → ", path);
}
// Starts with a line break so that it can be appended directly to the result of opened, which ends
// without one. Leaving it out when there is no metadata then leaves no blank line.
std::string opened_metadata(std::string_view metadata_json) { return join("\nМетаданные: ", metadata_json); }

std::string capsule_invalid(std::string_view error) { return join("капсула не валидна: ", error); }
// Reuses capsule_invalid for the part after the path, so the two wordings stay the same.
std::string capsule_not_valid(std::string_view path, std::string_view error) {
  return join(path, " — ", capsule_invalid(error));
}
// N and … are literal placeholders in the text; only the path is filled in. This shape asks for
// randomness as well, which kProofShape does not.
std::string beacon_shape(std::string_view beacon_path) {
  return join(beacon_path, ": ожидается ответ drand вида {\"round\": N, \"signature\": \"…\", \"randomness\": \"…\"}");
}
// The file's round comes first and the capsule's second. Both are plain integers, so swapping them
// compiles without complaint: 5 and 9 read as a signature for round 5 while the capsule waits for
// round 9.
std::string beacon_round_mismatch(std::string_view beacon_path, std::uint64_t round, std::uint64_t lock_round) {
  return join(beacon_path, ": подпись для раунда ", std::to_string(round), ", а капсула ждёт раунд ",
              std::to_string(lock_round));
}
std::string randomness_mismatch(std::string_view beacon_path) {
  return join(beacon_path, ": randomness не совпадает с SHA-256 подписи раунда");
}
std::string container_written(std::string_view path) { return join("Контейнер записан: ", path); }
std::string container_renewed(std::string_view path) { return join("Контейнер обновлён: ", path); }
std::string renew_output_exists(std::string_view path) {
  return join(path, " уже существует — обновлённый контейнер не заменяет другой файл; укажите новое имя");
}

// The caller decides whether the signature is out; the flag is not compared with the publication
// time here.
std::string unlock_moment(std::string_view publication, std::uint64_t round, bool available) {
  return join("Дата открытия: ", publication, " UTC · round ", std::to_string(round), " · ",
              available ? kUnlockAvailable : kUnlockNotYet);
}
// Begins with the separator because it continues a line already begun: key ab12 gives " · ключ
// ab12".
std::string creator_key_note(std::string_view key) { return join(" · ", kCreatorKeyPrefix, key); }
std::string report_warning(std::string_view warning) { return join("предупреждение: ", warning); }
std::string report_error(std::string_view error) { return join("ошибка: ", error); }
std::string container_message(std::string_view message) { return join("container: ", message); }
std::string verification_failed(std::string_view error) { return join("Ошибка: ", error); }

std::string relay_body_unreadable(std::string_view url, std::string_view reason) {
  return join(url, ": не удалось прочитать тело ответа: ", reason);
}
std::string relay_round_missing(std::string_view url, std::uint64_t round) {
  return join(url, ": ответ не содержит ожидаемый round ", std::to_string(round));
}
// Has room for one error, so the failures of relays tried earlier do not show in it.
std::string relays_failed(std::string_view last_error) {
  return join("не удалось загрузить подпись ни с одного источника — ", last_error);
}

// The euro sign is added here and in the other texts with a fee or balance, so the amount must
// come without a currency.
std::string paid_label(std::string_view fee) {
  return join("Оплатить доставку — ", fee, " € (имитация, без реального платежа)");
}
// The three hosts are wording only; whatever check leads to this message has to accept the same
// ones.
std::string service_not_local(std::string_view service) {
  return join("адрес demo-service должен быть локальным (localhost, 127.0.0.1 или [::1]): ", service);
}
std::string service_unreachable(std::string_view service, std::string_view error) {
  return join("demo-service недоступен на ", service, " — запустите его.\n", error);
}
std::string owner_key_failed(std::string_view error) { return join("не удалось загрузить ключ владельца: ", error); }
std::string service_answer_unreadable(std::string_view url, std::string_view reason) {
  return join(url, ": чтение ответа: ", reason);
}
std::string service_answer_not_json(std::string_view url, std::string_view error) {
  return join(url, ": не JSON: ", error);
}

std::string log_service_up(std::string_view operator_name) {
  return join("сервис на связи, оператор ", operator_name, "…");
}
// The ellipsis marks a shortened key, but nothing is cut here: the caller passes just the leading
// part.
std::string log_ownership_signed(std::string_view key_prefix) {
  return join("подписано доказательство владения (ключ ", key_prefix, "…)");
}
std::string log_capsule_file_not_sent(std::string_view reason) {
  return join("файл капсулы не загружен (", reason, ") — получатель получит только уведомление");
}
std::string capsule_file_too_large(std::uint64_t limit_mib) {
  return join("Файл капсулы больше ", std::to_string(limit_mib),
              " МиБ — демо-сеть зарегистрирует капсулу без файла: получатель получит уведомление, а .zorb "
              "передайте ему сами.");
}
// Reads exactly as log_capsule_file_not_sent would with "больше N МиБ" as its reason; a change to
// one wording belongs in the other too.
std::string log_capsule_file_too_large(std::uint64_t limit_mib) {
  return join("файл капсулы не загружен (больше ", std::to_string(limit_mib),
              " МиБ) — получатель получит только уведомление");
}
std::string log_capsule_file_sent(std::uint64_t size) {
  return join("файл капсулы загружен (", std::to_string(size), " байт)");
}
std::string log_registered(std::string_view round, std::string_view fee) {
  return join("капсула зарегистрирована в сети, round ", round, ", escrow ", fee, " €");
}
// The number follows the phrase, so no Russian plural form has to be chosen for it.
std::string log_registry_ready(std::uint64_t count) {
  return join("реестр: готово к доставке ", std::to_string(count));
}
// The delivery is stated as done in both cases; the flag changes only what is said about the
// payout.
std::string log_delivered(std::string_view path, bool paid) {
  return join("доставка через «", path, "», выплата ", paid ? "проведена" : "отклонена");
}
std::string log_fund(std::string_view balance, std::uint64_t payouts) {
  return join("фонд: баланс escrow ", balance, " €, выплат ", std::to_string(payouts));
}

// The three outcome texts share one layout: the outcome, a blank line, then the log unchanged.
// With an empty log the text ends in those two line breaks.
std::string delivery_waits(std::string_view fee, std::string_view round, std::string_view log) {
  return join("Капсула зарегистрирована в сети (escrow ", fee,
              " €).\nДата открытия ещё не наступила — demo-service сам доставит капсулу по наступлении round ", round,
              ", если будет запущен в это время; о доставке он напишет в своём выводе и журнале.\n\n", log);
}
std::string delivery_paid(std::string_view path, std::string_view log) {
  return join("Полный круг доставки пройден (путь «", path, "»).\n\n", log);
}
std::string delivery_unpaid(std::string_view path, std::string_view log) {
  return join("Круг завершился без выплаты (путь «", path, "»).\n\n", log);
}

}  // namespace lateryn::texts
