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

}  // namespace lateryn::texts
