#pragma once
// Folders that the environment names for this user, read as the system keeps
// them: on Windows the variables are UTF-16, and names beyond the ANSI code
// page (a Cyrillic user name) would not survive the narrow form.

#include <filesystem>
#include <optional>

namespace lateryn {

// The variable's value as a path; present even when empty, absent when unset.
std::optional<std::filesystem::path> environment_path(const char* name);

// The per-user folder for files the program can make again (the protocol
// page): LOCALAPPDATA on Windows; XDG_CACHE_HOME, else HOME/.cache, elsewhere.
// Absent when none of them is set or non-empty.
std::optional<std::filesystem::path> cache_base_folder();

}  // namespace lateryn
