#pragma once
// Texts of the window's chrome that state facts about the program: its
// version, the algorithms it uses, and when it goes to the network.

#include <string>
#include <string_view>

#include "lateryn_version.hpp"

namespace lateryn {

// "v1.0.1": the build's version, the same in the navigation and on About.
inline std::string version_label() { return std::string("v") + kVersion; }
inline std::string about_row_subtitle() { return "Lateryn Desktop " + version_label(); }

// The status bar names what the protocol uses; SHA-256 makes the capsule
// hash, the payload hash and (as HKDF-SHA256) the keys.
inline constexpr std::string_view kStatusProtocol = "Протокол: HXP v2.0.0";
inline constexpr std::string_view kStatusAlgorithms = "Алгоритмы: Argon2id, tlock, AES-256-GCM, Ed25519, SHA-256";
inline constexpr std::string_view kStatusBeacon = "Маяк по умолчанию: drand quicknet (52db9ba7…)";

// Sealing, opening and verifying never use the network; the test fetch of a
// signature and the delivery demonstration do, when their button is pressed.
inline constexpr std::string_view kBadgeTitle = "Офлайн по умолчанию";
inline constexpr std::string_view kBadgeLine = "Сеть — только по вашей кнопке";
inline constexpr std::string_view kAboutParagraph =
    "Офлайн-приложение для запечатывания и открытия капсул Lateryn Protocol (HXP v2). В сеть выходит только по "
    "вашей кнопке (тестовая загрузка подписи маяка, демо доставки); никаких аккаунтов, никакого хранения "
    "пароля — открытие капсулы не зависит от существования этого приложения, платформы или её серверов.";

}  // namespace lateryn
