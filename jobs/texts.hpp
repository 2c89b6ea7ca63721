#pragma once
// The texts the programs show to people, in one place.

#include <string_view>

namespace lateryn::texts {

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

}  // namespace lateryn::texts
