#pragma once
// Every text the user reads, in one place: the jobs' answers, the lateryn
// tool's messages, the network work's reports and the delivery screen. A
// message that the tool and the window both show exists here once, so the
// two cannot drift apart. Texts with parts filled in are small functions;
// paths come in already in their display form.

#include <cstdint>
#include <string>
#include <string_view>

#include "lateryn/capsule/verify.hpp"

namespace lateryn::texts {

// --- Running a job -----------------------------------------------------------

inline constexpr std::string_view kOperationCancelled = "Операция отменена";
// A job, or the tool, when memory ran out: the work stops and the program goes on.
inline constexpr std::string_view kOutOfMemory = "недостаточно памяти";
// A worker that ended without answering.
inline constexpr std::string_view kWorkerVanished = "фоновая задача прервалась без результата";

// --- Files -------------------------------------------------------------------

std::string cannot_read(std::string_view path);       // "не удалось прочитать PATH"
std::string cannot_read_file(std::string_view path);  // "не удалось прочитать файл PATH"
std::string cannot_write(std::string_view path);      // "не удалось записать PATH"
// Neither a capsule document nor a container.
std::string not_a_capsule_file(std::string_view path);
// "PATH — не валидный JSON"; the reader's message follows as a cause.
std::string not_valid_json(std::string_view path);
// An opened file finds every automatic name taken.
inline constexpr std::string_view kNoFreeName = "нет свободного имени: все варианты «(restored …)» заняты";

// --- Passwords ---------------------------------------------------------------

inline constexpr std::string_view kPasswordPrompt = "Пароль: ";
inline constexpr std::string_view kPasswordAgainPrompt = "Повторите пароль: ";
inline constexpr std::string_view kPasswordsDiffer = "пароли не совпадают";
inline constexpr std::string_view kPasswordEmpty = "пароль пуст — введите пароль";
inline constexpr std::string_view kNoTerminal =
    "нет терминала для ввода пароля — укажите --password-file FILE (\"-\" — стандартный ввод)";
std::string cannot_read_password_file(std::string_view path);

// --- Sealing -----------------------------------------------------------------

// The output would replace the only copy of its input.
std::string output_over_input(std::string_view input_path);
inline constexpr std::string_view kNothingToSeal = "файл пуст — запечатывать нечего";
// `quoted` is the trimmed text as quoted_for_message writes it.
std::string bad_unlock_text(std::string_view quoted);
inline constexpr std::string_view kUnlockNotInFuture =
    "дата открытия не в будущем — такая капсула открывается сразу. Флаг «разрешить прошлое» — только для тестов.";
std::string seal_failed(std::string_view error);
std::string container_failed(std::string_view error);
// The four-line success report of a seal.
std::string sealed(std::string_view output_path, std::string_view capsule_hash, std::string_view unlock_at,
                   std::uint64_t round);

// --- Opening -----------------------------------------------------------------

std::string cannot_read_proof_file(std::string_view path);
inline constexpr std::string_view kProofShape =
    "Beacon Proof должен быть JSON вида {\"round\": N, \"signature\": \"<hex>\"} (ответ drand API подходит как есть)";
// A capsule that does not validate, refused before any key is derived.
std::string capsule_refused(std::string_view error);
inline constexpr std::string_view kNoProof =
    "ОТКАЗ: не передан ни один Beacon Proof — отсутствует фактор времени. Приложение не выполняет сетевых "
    "операций: получите подпись раунда сами (ссылки — на вкладке «Открыть»).";
// The library's refusal of an open.
std::string open_refused(std::string_view error);
// "Открыто: N байт → PATH", and the metadata line when there is metadata.
std::string opened(std::uint64_t size, std::string_view path);
std::string opened_metadata(std::string_view metadata_json);

// --- Packing a container -----------------------------------------------------

std::string capsule_not_valid(std::string_view path, std::string_view error);
std::string beacon_shape(std::string_view beacon_path);
std::string beacon_round_mismatch(std::string_view beacon_path, std::uint64_t round, std::uint64_t lock_round);
std::string randomness_mismatch(std::string_view beacon_path);
std::string container_written(std::string_view path);

// --- The verification report -------------------------------------------------

// The report's row labels, in report order.
inline constexpr std::string_view kVerifyCheckLabels[kVerifyCheckCount] = {
    "формат", "алгоритмы", "пороги KDF", "дата открытия", "маяки", "хеш payload", "подпись создателя", "storage proof"};
// "Дата открытия: PUBLICATION UTC · round R · уже доступна" (or "ещё не доступна").
std::string unlock_moment(std::string_view publication, std::uint64_t round, bool available);
inline constexpr std::string_view kMetadataEncrypted =
    "Дата создания и метаданные: зашифрованы (metaEnc) — видны только после открытия обоими факторами.";
inline constexpr std::string_view kNoMetadata = "Метаданных нет: капсула не содержит metaEnc.";
// Beside the creator signature's result: whose key it was.
std::string creator_key_note(std::string_view key);
std::string report_warning(std::string_view warning);
std::string report_error(std::string_view error);
inline constexpr std::string_view kReportValid = "VALID — ни одна проверка не провалена.";
inline constexpr std::string_view kReportInvalid = "INVALID — как минимум одна проверка провалена.";
// Why there is no report.
std::string verification_failed(std::string_view error);

// --- Fetching a round's signature from the relays ----------------------------

std::string relay_body_unreadable(std::string_view url, std::string_view reason);
std::string relay_round_missing(std::string_view url, std::uint64_t round);
std::string relays_failed(std::string_view last_error);

// --- The delivery demonstration ----------------------------------------------

inline constexpr std::string_view kDeliveryHeading = "Отправить в сеть (демо)";
inline constexpr std::string_view kDeliveryIntro =
    "Экспериментальная демонстрация протокола доставки. Готовая капсула регистрируется в демо-сети, а служба "
    "доставки уведомляет получателя по наступлении даты. Основное приложение (запечатывание/открытие) "
    "по-прежнему не выходит в сеть — эта вкладка ходит только к локальному demo-service.";
inline constexpr std::string_view kDeliveryNote =
    "Демо-режим: оплата имитируется, «сеть» локальная, ключи и пароль сюда не передаются — только публичный "
    "capsuleHash и email получателя.";
inline constexpr std::string_view kDeliverySendButton = "  Отправить в сеть (демо)  ";
inline constexpr std::string_view kDeliveryPaidHint = "отметьте оплату, чтобы отправить";
inline constexpr std::string_view kDeliveryRunningText = "Идёт полный круг доставки…";
// The seal screen's hand-off button and its hover text.
inline constexpr std::string_view kHandoffButton = "Отправить в сеть (демо)";
inline constexpr std::string_view kHandoffHover =
    "Экспериментальный протокол доставки — ходит только к локальному demo-service, не к нашим серверам.";

// Field labels and hints.
inline constexpr std::string_view kServiceAddressLabel = "Адрес demo-service";
inline constexpr std::string_view kCapsuleHashLabel = "capsuleHash капсулы";
inline constexpr std::string_view kCapsuleHashHint = "sha256:… (подставляется после запечатывания)";
inline constexpr std::string_view kOpenDateLabel = "Дата открытия (ISO, UTC)";
inline constexpr std::string_view kCapsuleFileLabel = "Файл капсулы (.zorb) — загрузится, чтобы получатель мог забрать";
inline constexpr std::string_view kCapsuleFileHint = "путь к .zorb (подставляется после запечатывания)";
inline constexpr std::string_view kRecipientEmailLabel = "Email получателя";
inline constexpr std::string_view kSenderEmailLabel = "Ваш email (отправитель)";
inline constexpr std::string_view kSenderEmailHint = "подписывается ключом владельца — доказательство владения";
inline constexpr std::string_view kFeeLabel = "Сбор за доставку (демо), €";
inline constexpr std::string_view kMessageLabel = "Сообщение получателю";
inline constexpr std::string_view kMessageHint = "текст уведомления";
inline constexpr std::string_view kDefaultDeliveryMessage = "Ваша капсула Lateryn открылась.";
inline constexpr std::string_view kSimulateClaimLabel =
    "Сымитировать подтверждение получателя (claim) — иначе служба подпишет receipt";
inline constexpr std::string_view kAccelerateLabel =
    "Ускорить демо: опубликовать с датой «сейчас» (ТОЛЬКО тест доставки — дата в реестре не совпадёт с "
    "реальной датой открытия капсулы)";
// "Оплатить доставку — 5 € (имитация, без реального платежа)".
std::string paid_label(std::string_view fee);

// A round's refusals.
inline constexpr std::string_view kNoCapsuleHash = "не задан capsuleHash — сначала запечатайте капсулу";
std::string service_not_local(std::string_view service);
std::string service_unreachable(std::string_view service, std::string_view error);
inline constexpr std::string_view kNoOpenDate = "не задана дата открытия (или включите ускорение демо)";
std::string owner_key_failed(std::string_view error);
std::string service_answer_unreadable(std::string_view url, std::string_view reason);
std::string service_answer_not_json(std::string_view url, std::string_view error);

// The round's log lines, shown after its outcome.
std::string log_service_up(std::string_view operator_name);
std::string log_ownership_signed(std::string_view key_prefix);
std::string log_capsule_file_not_sent(std::string_view reason);
std::string log_capsule_file_sent(std::uint64_t size);
std::string log_registered(std::string_view round, std::string_view fee);
std::string log_registry_ready(std::uint64_t count);
inline constexpr std::string_view kLogClaimed = "получатель подтвердил доставку (claim)";
std::string log_delivered(std::string_view path, bool paid);
std::string log_fund(std::string_view balance, std::uint64_t payouts);

// A round's outcomes; `log` is the round's log.
std::string delivery_waits(std::string_view fee, std::string_view round, std::string_view log);
std::string delivery_paid(std::string_view path, std::string_view log);
std::string delivery_unpaid(std::string_view path, std::string_view log);

// The desktop program's own texts.

}  // namespace lateryn::texts
