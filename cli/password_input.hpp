#pragma once
// Passwords never come from the command line: from a file (its first line,
// without the line end; "-" is standard input) or typed on the terminal
// without echo.

#include <optional>
#include <string>

#include "jobs/app_error.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn::cli {

using InputStatus = Expected<void, jobs::AppError>;

// Room reserved for a password up front. Password strings always live on the
// heap, so moving one hands over its buffer instead of leaving a copy behind.
inline constexpr std::size_t kPasswordCapacity = 1024;

// The file's first line without its line end ("-": standard input) into `password`.
InputStatus read_password_file(const std::string& path, std::string& password);

// Asks on the controlling terminal with echo off; the typed line goes into
// `password`. Fails when there is no terminal.
InputStatus prompt_password(const char* prompt, std::string& password);

}  // namespace lateryn::cli
