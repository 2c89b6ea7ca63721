#pragma once
// Every text the user reads, in one place: the jobs' answers, the lateryn
// tool's messages, the network work's reports and the desktop program's screens. A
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
// A container, or an extracted capsule.json, whose payload.bin is not there.
std::string payload_file_missing(std::string_view capsule_path);
// The payload.bin beside an extracted capsule.json is a pipe, a device or a folder.
std::string payload_file_not_regular(std::string_view payload_path);
// A payload.bin too short to hold even the 16-byte tag.
std::string payload_file_too_short(std::string_view capsule_path);
// A capsule whose ciphertext is inline, in a container that also holds payload.bin.
std::string inline_capsule_with_payload_file(std::string_view capsule_path);
// A capsule file larger than any capsule can be, or a proof file larger than
// any beacon answer: the cause beside cannot_read or cannot_read_proof_file.
std::string larger_than_any_capsule(std::uint64_t limit_mib);
std::string larger_than_any_proof(std::uint64_t limit_kib);
// The input changed size while it was being sealed.
std::string input_changed(std::string_view path);
// Beside a system error's own text, for the errors a user can act on.
inline constexpr std::string_view kDiskFull = "на диске не осталось места";
inline constexpr std::string_view kFileTooLarge = "файл больше, чем разрешает система";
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
// Above what one AES-GCM encryption can carry.
inline constexpr std::string_view kPayloadTooLarge =
    "файл слишком велик: одна капсула вмещает не больше 2^36 − 32 байт (около 64 ГиБ) — предел шифра AES-GCM";
// A payload that travels as payload.bin needs a container around it.
std::string payload_needs_container(std::string_view output_path);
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

// --- Progress of a long job on a terminal -------------------------------------

inline constexpr std::string_view kSealingProgress = "запечатывание";
inline constexpr std::string_view kOpeningProgress = "открытие";
inline constexpr std::string_view kCheckingProgress = "проверка";
inline constexpr std::string_view kRenewingProgress = "обновление";

// --- Packing a container -----------------------------------------------------

std::string capsule_not_valid(std::string_view path, std::string_view error);
// The same without the path, where the path is shown beside it.
std::string capsule_invalid(std::string_view error);
std::string beacon_shape(std::string_view beacon_path);
std::string beacon_round_mismatch(std::string_view beacon_path, std::uint64_t round, std::uint64_t lock_round);
std::string randomness_mismatch(std::string_view beacon_path);
std::string container_written(std::string_view path);
// Renewal.
std::string container_renewed(std::string_view path);
std::string renew_output_exists(std::string_view path);
inline constexpr std::string_view kRenewFormMismatch =
    "форма капсулы и содержимое контейнера не согласуются (payload.ciphertext и payload.bin)";

// --- The verification report -------------------------------------------------

// The report's row labels, in report order.
inline constexpr std::string_view kVerifyCheckLabels[kVerifyCheckCount] = {
    "формат", "алгоритмы", "пороги KDF", "дата открытия", "маяки", "хеш payload", "подпись создателя", "storage proof"};
// Whether the unlock round's signature is out yet, and the word before a creator's key.
inline constexpr std::string_view kUnlockAvailable = "уже доступна";
inline constexpr std::string_view kUnlockNotYet = "ещё не доступна";
inline constexpr std::string_view kCreatorKeyPrefix = "ключ ";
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
// The container's own row, after the eight checks, and the verdict when only it fails.
inline constexpr std::string_view kContainerLabel = "контейнер";
inline constexpr std::string_view kReportContainerInvalid =
    "INVALID — проверки капсулы пройдены, но контейнер не прошёл проверку.";
// "container: MESSAGE": how the container's own warnings and errors read.
std::string container_message(std::string_view message);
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
// A container past what the demo service takes: said on the form before
// sending, and in the round's log.
std::string capsule_file_too_large(std::uint64_t limit_mib);
std::string log_capsule_file_too_large(std::uint64_t limit_mib);
std::string log_registered(std::string_view round, std::string_view fee);
std::string log_registry_ready(std::uint64_t count);
inline constexpr std::string_view kLogClaimed = "получатель подтвердил доставку (claim)";
std::string log_delivered(std::string_view path, bool paid);
std::string log_fund(std::string_view balance, std::uint64_t payouts);

// A round's outcomes; `log` is the round's log.
std::string delivery_waits(std::string_view fee, std::string_view round, std::string_view log);
std::string delivery_paid(std::string_view path, std::string_view log);
std::string delivery_unpaid(std::string_view path, std::string_view log);

// --- A capsule's calendar reminder -------------------------------------------

// "Открывается капсула «TITLE»", or without a title "Открывается капсула Lateryn".
std::string reminder_summary(std::string_view title);
// What to do on the day: where the capsule is, the round, the relay commands
// that fetch its signature (drand's public relays, as the open screen names
// them), and the command that opens it.
std::string reminder_description(std::string_view capsule_path, std::uint64_t round, std::string_view publication,
                                 std::string_view chain_hash);

// --- The lateryn tool's own wording ------------------------------------------
// Where the window's text names a control, the tool names its option instead.

// `lateryn seal` finds a file at the path of `option` (--out, --ics) and --force was not given.
std::string seal_output_exists(std::string_view path, std::string_view option);
// After the seal report: where the calendar reminder went.
std::string reminder_written(std::string_view path);
inline constexpr std::string_view kToolUnlockNotInFuture =
    "дата открытия не в будущем — такая капсула открывается сразу. Флаг --allow-past — только для тестов.";
// payload_needs_container with the tool's options.
std::string tool_payload_needs_container(std::string_view output_path);
inline constexpr std::string_view kToolNoProof =
    "ОТКАЗ: не передан ни один Beacon Proof — отсутствует фактор времени. lateryn не выполняет сетевых "
    "операций: получите подпись раунда сами (команды curl — в «lateryn help open») и передайте её в --proof.";

// --- The lateryn tool's help -------------------------------------------------

inline constexpr std::string_view kUsage =
    "lateryn — двухфакторные капсулы времени (drand timelock + пароль)\n"
    "\n"
    "usage: lateryn <command> [options]\n"
    "\n"
    "commands:\n"
    "  seal INPUT --at WHEN [--out PATH] [--ics FILE] [--force] [--title T] [--owner O]\n"
    "       [--location L] [--allow-past] [--payload-bin] [--password-file FILE]\n"
    "                          запечатать файл в капсулу (.zorb или capsule.json)\n"
    "  open CAPSULE --proof PROOF [--proof PROOF ...] [--out PATH] [--password-file FILE]\n"
    "                          открыть капсулу подписью раунда drand и паролем\n"
    "  verify CAPSULE [--json]  проверить капсулу без открытия\n"
    "  pack CAPSULE_JSON OUT.zorb [--title T] [--beacon PROOF_FILE]\n"
    "                          упаковать capsule.json в контейнер .zorb\n"
    "  renew IN.zorb [OUT.zorb]  записать контейнер с сегодняшней страницей вокруг той же капсулы\n"
    "  round WHEN              раунд drand quicknet для момента WHEN и время его публикации\n"
    "  help COMMAND            описание команды (как 'lateryn COMMAND --help')\n"
    "  --version, -V           версия lateryn\n"
    "\n"
    "WHEN: \"2036-01-01 00:00:00\" (UTC), дата без времени (2036-01-01 — полночь UTC)\n"
    "или RFC 3339 со смещением (2036-01-01T00:00:00+03:00).\n"
    "Пароль никогда не берётся из командной строки: --password-file FILE (\"-\" — стандартный ввод)\n"
    "или ввод с терминала без эха.\n"
    "'lateryn help <command>' или 'lateryn <command> --help' описывает команду.\n";

inline constexpr std::string_view kSealUsage =
    "usage: lateryn seal INPUT --at WHEN [--out PATH] [--ics FILE] [--force] [--title T] [--owner O]\n"
    "                    [--location L] [--allow-past] [--payload-bin] [--password-file FILE]\n"
    "\n"
    "Запечатывает INPUT в капсулу, которая откроется в момент WHEN (раунд drand quicknet)\n"
    "и только с паролем. WHEN: \"2036-01-01 00:00:00\" (UTC), дата без времени (2036-01-01 —\n"
    "полночь UTC) или RFC 3339 со смещением. --allow-past разрешает WHEN в прошлом (только для тестов).\n"
    "Без --out капсула пишется рядом с INPUT как lateryn-YYYYMMDD-HHMMSS.zorb.\n"
    "--ics FILE записывает напоминание для календаря (iCalendar, RFC 5545) на момент открытия:\n"
    "где лежит капсула и как получить подпись раунда. Существующие файлы --out и --ics\n"
    "не заменяются, пока не указан --force.\n"
    "Путь с расширением .zorb даёт контейнер с веб-открывашкой, иначе — голый capsule.json.\n"
    "Файл больше 25 МиБ шифруется потоково в payload.bin внутри .zorb (до 2^36 − 32 байт);\n"
    "--payload-bin делает так и для файла поменьше.\n"
    "--owner по умолчанию — имя пользователя системы. Пароль спрашивается дважды,\n"
    "если не указан --password-file (первая строка файла; \"-\" — стандартный ввод).\n";

inline constexpr std::string_view kOpenUsage =
    "usage: lateryn open CAPSULE --proof PROOF [--proof PROOF ...] [--out PATH] [--password-file FILE]\n"
    "\n"
    "Открывает капсулу (.zorb или capsule.json, рядом с которым лежит его payload.bin). Каждый PROOF — JSON ответа drand (начинается с \"{\")\n"
    "или путь к файлу с ним; они отдаются замкам капсулы по порядку, пустой PROOF оставляет замок\n"
    "без подписи. Без --out файл пишется рядом с капсулой под исходным именем и никогда не\n"
    "заменяет существующий.\n"
    "Подпись раунда R (его номер печатают 'lateryn verify CAPSULE' и 'lateryn round WHEN')\n"
    "публикуют ретрансляторы drand, например:\n"
    "  curl -s https://api.drand.sh/52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971/public/R > proof.json\n"
    "  curl -s https://drand.cloudflare.com/52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971/public/R > proof.json\n";

inline constexpr std::string_view kVerifyUsage =
    "usage: lateryn verify CAPSULE [--json]\n"
    "\n"
    "Проверяет капсулу без открытия: формат, алгоритмы, пороги KDF, дату и раунд, привязку\n"
    "к цепочке, целостность, подпись создателя. Код выхода 0 — VALID, 1 — INVALID или ошибка.\n";

inline constexpr std::string_view kPackUsage =
    "usage: lateryn pack CAPSULE_JSON OUT.zorb [--title T] [--beacon PROOF_FILE]\n"
    "\n"
    "Упаковывает готовый capsule.json в контейнер .zorb. --beacon встраивает ответ drand\n"
    "(с полем randomness) для раунда капсулы; подпись проверяется перед встраиванием.\n";

inline constexpr std::string_view kRenewUsage =
    "usage: lateryn renew IN.zorb [OUT.zorb]\n"
    "\n"
    "Записывает контейнер с сегодняшней страницей OPEN-ME.html, README и документами вокруг\n"
    "того же capsule.json: хеш капсулы, подпись создателя, payload.bin, название и beacon.json\n"
    "не меняются. Без OUT.zorb контейнер заменяется на месте, когда новый записан целиком;\n"
    "существующий OUT.zorb не заменяется.\n";

inline constexpr std::string_view kRoundUsage =
    "usage: lateryn round WHEN\n"
    "\n"
    "Печатает раунд drand quicknet для момента WHEN и момент публикации его подписи (UTC).\n"
    "WHEN: \"2036-01-01 00:00:00\" (UTC), дата без времени (2036-01-01 — полночь UTC)\n"
    "или RFC 3339 со смещением.\n";

// The desktop program's own texts.
// Each is a string literal, so data() ends in a NUL where the toolkit wants a C string.

// The status bar names what the protocol uses; SHA-256 makes the capsule
// hash, the payload hash and (as HKDF-SHA256) the keys.
inline constexpr std::string_view kStatusProtocol = "Протокол: HXP v2.0.0";
inline constexpr std::string_view kStatusAlgorithms = "Алгоритмы: Argon2id, tlock, AES-256-GCM, Ed25519, SHA-256";
inline constexpr std::string_view kStatusBeacon = "Маяк по умолчанию: drand quicknet (52db9ba7…)";

// Sealing, opening and verifying never use the network; the test fetch of a
// signature and the delivery demonstration do, when their button is pressed.
inline constexpr std::string_view kBadgeTitle = "Офлайн по умолчанию";
inline constexpr std::string_view kBadgeLine = "Сеть — только по вашей кнопке";

// The navigation column: a title and a subtitle per section (Recent counts
// its capsules, About shows the version).
inline constexpr std::string_view kNavSeal = "Запечатать";
inline constexpr std::string_view kNavSealSubtitle = "Создать новую капсулу";
inline constexpr std::string_view kNavVerify = "Проверить";
inline constexpr std::string_view kNavVerifySubtitle = "Проверить капсулу без открытия";
inline constexpr std::string_view kNavOpen = "Открыть";
inline constexpr std::string_view kNavOpenSubtitle = "Открыть капсулу (2 фактора)";
inline constexpr std::string_view kNavDelivery = "Доставка (демо)";
inline constexpr std::string_view kNavDeliverySubtitle = "Протокол доставки — эксперимент";
inline constexpr std::string_view kNavRecent = "Недавние капсулы";
inline constexpr std::string_view kNavSettings = "Настройки";
inline constexpr std::string_view kNavSettingsSubtitle = "Параметры приложения";
inline constexpr std::string_view kNavAbout = "О программе";

// About.
inline constexpr std::string_view kAboutHeading = "О программе";
inline constexpr std::string_view kAboutParagraph =
    "Офлайн-приложение для запечатывания и открытия капсул Lateryn Protocol (HXP v2). В сеть выходит только по "
    "вашей кнопке (тестовая загрузка подписи маяка, демо доставки); никаких аккаунтов, никакого хранения "
    "пароля — открытие капсулы не зависит от существования этого приложения, платформы или её серверов.";
inline constexpr std::string_view kAboutDocsLink = "Документация протокола (doc/rfc)";
// Followed by where the installed notice of third-party components lies.
inline constexpr std::string_view kAboutLicence = "Лицензия Apache 2.0. Сторонние компоненты, их версии и лицензии:";

// Settings.
inline constexpr std::string_view kSettingsHeading = "Настройки";
inline constexpr std::string_view kSettingsIntro =
    "Параметры приложения — хранятся локально, ни один из них не влияет на протокол или крипто-инварианты.";
inline constexpr std::string_view kSettingsHistory = "История";
inline constexpr std::string_view kSettingsRememberRecent = "Запоминать недавние капсулы";
inline constexpr std::string_view kSettingsStoredIn = "Хранится в ";  // + the file's path
inline constexpr std::string_view kSettingsClearRecent = "Очистить историю недавних капсул";
inline constexpr std::string_view kSettingsInterface = "Интерфейс";
inline constexpr std::string_view kSettingsScale = "Масштаб интерфейса";
inline constexpr std::string_view kSettingsScaleAuto = "Авто — как в системе (";  // + the desktop's percentage + ")"
inline constexpr std::string_view kSettingsScaleHint =
    "Авто следует настройке рабочего стола (Xft.dpi, GDK_SCALE); шрифты перерисовываются под масштаб.";
inline constexpr std::string_view kSettingsProtocol = "Протокол";
inline constexpr std::string_view kSettingsProtocolText =
    "Lateryn Desktop поддерживает только HXP v2 и drand quicknet — это не настраивается: любое ослабление "
    "факторов или переход на устаревшую сеть маяка нарушает инварианты безопасности протокола (RFC-0008 §5).";

// Shared by the screens.
inline constexpr std::string_view kBrowse = "Обзор…";
inline constexpr std::string_view kPassword = "Пароль";
inline constexpr std::string_view kZorbFilter = "Капсула времени (.zorb)";
inline constexpr std::string_view kCapsulePathHint = "путь к капсуле .zorb / capsule.json (или перетащите файл)";

// Seal.
inline constexpr std::string_view kSealHeading = "Создайте капсулу времени";
inline constexpr std::string_view kSealIntro =
    "Файл шифруется локально на вашем устройстве с использованием протокола HXP v2. Никто не сможет открыть "
    "его раньше выбранной даты — даже Lateryn.";
inline constexpr std::string_view kSealDropTitle = "Перетащите файл сюда";
inline constexpr std::string_view kSealDropChoose = "или нажмите, чтобы выбрать файл";
inline constexpr std::string_view kSealDropChooseOther = "нажмите, чтобы выбрать другой файл";
inline constexpr std::string_view kSealDropNote = "Любой файл — шифруется потоково, без ограничения размера";
inline constexpr std::string_view kSealUnlockLabel = "Дата и время открытия (UTC)";
inline constexpr std::string_view kSealUnlockNote =
    "YYYY-MM-DD H:M:S (UTC) · обязательное поле · без даты капсула не запечатается";
inline constexpr std::string_view kSealTitleLabel = "Название капсулы (необязательно)";
inline constexpr std::string_view kSealTitleHint = "Например: Мои документы на 2036 год";
inline constexpr std::string_view kSealOwnerLabel = "Владелец / локация (необязательно)";
inline constexpr std::string_view kSealOwnerHint = "От кого эта капсула";
inline constexpr std::string_view kSealLocationHint = "Где создана — как хотите, чтобы запомнилось";
inline constexpr std::string_view kSealMetadataNote =
    "Дата/время, устройство, его отпечаток и часовой пояс добавляются автоматически. Всё шифруется "
    "вместе с файлом (metaEnc) — прочитает только открывший.";
inline constexpr std::string_view kSealInformationHeading = "Что происходит при запечатывании";
inline constexpr std::string_view kSealInformation[] = {
    "Файл шифруется локально (Argon2id + tlock + AES-256-GCM)", "Данные можно хранить где угодно",
    "Открытие возможно только после выбранной даты", "Капсула не содержит пароля или ключа"};
inline constexpr std::string_view kSealPasswordHint = "Введите надёжный пароль";
inline constexpr std::string_view kSealConfirmation = "Подтвердите пароль";
inline constexpr std::string_view kSealConfirmationHint = "Повторите пароль";
inline constexpr std::string_view kSealPasswordWarning =
    "Пароль не хранится и не восстанавливается. Потеря пароля = потеря содержимого.";
inline constexpr std::string_view kSealAllowPast = "разрешить дату в прошлом (только для тестов)";
inline constexpr std::string_view kSealAdvanced = "Расширенные настройки";
inline constexpr std::string_view kSealOutputLabel = "Капсула (куда):";
inline constexpr std::string_view kSealOutputHint = "путь к капсуле (.zorb)";
inline constexpr std::string_view kSealCapsuleJsonFilter = "Голый capsule.json";
inline constexpr std::string_view kSealButton = "🔒  Запечатать капсулу";
inline constexpr std::string_view kSealRunning = "Идёт запечатывание…";
inline constexpr std::string_view kPasswordMismatch = "пароли не совпадают";
inline constexpr std::string_view kSealCopyHash = "копировать capsuleHash";
inline constexpr std::string_view kSealCopyHashHover = "скопировать capsuleHash";

// Open.
inline constexpr std::string_view kOpenHeading = "Открыть капсулу";
inline constexpr std::string_view kOpenIntro =
    "Нужны оба фактора: BLS-подпись раунда (Beacon Proof) и пароль. Приложение не ходит в сеть — скопируйте "
    "команду ниже, выполните её сами и вставьте результат.";
inline constexpr std::string_view kOpenLoad = "Загрузить";
inline constexpr std::string_view kPolicyAllOf = "Политика открытия: allOf — нужны подписи ВСЕХ замков.";
inline constexpr std::string_view kPolicyAnyOf = "Политика открытия: anyOf — достаточно подписи любого одного замка.";
// A lock card's title: kLockTitle + the lock's id + kLockRound + the round.
inline constexpr std::string_view kLockTitle = "Замок «";
inline constexpr std::string_view kLockRound = "» — round ";
inline constexpr std::string_view kLockPublication = "Подпись доступна: ";  // + when
inline constexpr std::string_view kLockAvailable = "(уже доступна)";
inline constexpr std::string_view kLockPending = "(ещё не наступила)";
inline constexpr std::string_view kLockProofLabel =
    "Beacon Proof — вставьте JSON ответа drand или укажите путь к файлу:";
inline constexpr std::string_view kLockProofHint = "{\"round\": …, \"signature\": \"…\"}  или  /путь/к/proof.json";
inline constexpr std::string_view kLockFetch = "Тест: загрузить автоматически (сеть)";
inline constexpr std::string_view kLockFetching = "Тест: загрузка…";
inline constexpr std::string_view kLockFetchHover = "Тест: загрузить подпись автоматически (использует сеть)";
inline constexpr std::string_view kOpenPasswordHint = "Введите пароль";
inline constexpr std::string_view kOpenSaveAs = "Сохранить как";
inline constexpr std::string_view kOpenOutputHint = "пусто — исходное имя из капсулы, рядом с ней";
inline constexpr std::string_view kOpenButton = "🔓  Открыть капсулу";
inline constexpr std::string_view kOpenRunning = "Идёт расшифровка…";

// Verify. The report's own lines are worded as the command-line tool's.
inline constexpr std::string_view kVerifyHeading = "Проверить капсулу без открытия";
inline constexpr std::string_view kVerifyIntro =
    "Полная криптографическая проверка: формат, алгоритмы, анти-downgrade пороги KDF, согласованность даты и "
    "раунда, привязка к цепочке, целостность, подпись создателя.";
inline constexpr std::string_view kVerifyButton = "🛡  Проверить";
inline constexpr std::string_view kVerifyUnlockDate = "Дата открытия:";

// Recent capsules.
inline constexpr std::string_view kRecentHeading = "Недавние капсулы";
inline constexpr std::string_view kRecentIntro =
    "Локальный список путей и публичных параметров капсул, с которыми вы работали на этом устройстве. "
    "Хранится только у вас — платформа его не видит.";
inline constexpr std::string_view kRecentEmpty =
    "Пока нет ни одной капсулы. Запечатайте или откройте файл — здесь появится история.";
inline constexpr std::string_view kRecentUnlockAt = " · открытие: ";  // + the unlock time
inline constexpr std::string_view kRecentOpen = "Открыть";
inline constexpr std::string_view kRecentVerify = "Проверить";
inline constexpr std::string_view kRecentRemove = "Убрать из списка";

// The date and time picker.
inline constexpr std::string_view kPickerHint = "выберите дату и время открытия";
inline constexpr std::string_view kPickerFormat = "YYYY-MM-DD H:M:S, напр. 2036-01-01 00:00:00";
inline constexpr std::string_view kPickerYearBack = "Год назад";
inline constexpr std::string_view kPickerMonthBack = "Месяц назад";
inline constexpr std::string_view kPickerMonthForward = "Месяц вперёд";
inline constexpr std::string_view kPickerYearForward = "Год вперёд";
inline constexpr std::string_view kPickerMonths[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                                     "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
inline constexpr std::string_view kPickerWeekdays[] = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};
inline constexpr std::string_view kPickerTime = "Время (UTC):";
inline constexpr std::string_view kPickerChosen = "Выбрано: ";  // + the value + " UTC"
inline constexpr std::string_view kPickerCancel = "Отмена";
inline constexpr std::string_view kPickerDone = "Готово";

// Shared widgets: a running job's cancel button, the copy button.
inline constexpr std::string_view kJobCancel = "Отменить";
inline constexpr std::string_view kCopy = "копировать";
inline constexpr std::string_view kCopyCommand = "скопировать команду";
inline constexpr std::string_view kCopied = "скопировано";

// The native file dialogs; "_" marks the key of the button.
inline constexpr std::string_view kDialogOpenTitle = "Выберите файл";
inline constexpr std::string_view kDialogOpen = "_Открыть";
inline constexpr std::string_view kDialogSaveTitle = "Сохранить как";
inline constexpr std::string_view kDialogSave = "_Сохранить";
inline constexpr std::string_view kDialogCancel = "_Отмена";

// The Recent row's subtitle: "Пока пусто", "1 капсула", "3 капсулы", "5 капсул".
inline constexpr std::string_view kRecentCountNone = "Пока пусто";
inline constexpr std::string_view kCapsuleOne = "капсула";
inline constexpr std::string_view kCapsuleFew = "капсулы";
inline constexpr std::string_view kCapsuleMany = "капсул";
// What the recent list records of a capsule; stored in recent.json as they are.
inline constexpr std::string_view kActionSealed = "Запечатана";
inline constexpr std::string_view kActionOpened = "Открыта";
// The password field's eye.
inline constexpr std::string_view kHidePassword = "скрыть пароль";
inline constexpr std::string_view kShowPassword = "показать пароль";
// The protocol documents page that About opens in the browser.
inline constexpr std::string_view kProtocolDocsTitle = "Документация протокола Lateryn";
inline constexpr std::string_view kProtocolDocsHeading = "Документация протокола";

// --- Long jobs in the window ------------------------------------------------

// The verify screen while a run reads the capsule in the background.
inline constexpr std::string_view kVerifyRunning = "Идёт проверка…";
// Renewing a container whose page comes from an earlier release.
inline constexpr std::string_view kRenewButton = "Обновить страницу контейнера";
inline constexpr std::string_view kRenewNote =
    "Рядом появится копия контейнера с сегодняшней страницей OPEN-ME.html вокруг той же капсулы; "
    "исходный файл не меняется.";
inline constexpr std::string_view kRenewRunning = "Идёт обновление…";

}  // namespace lateryn::texts
