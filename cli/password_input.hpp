#pragma once
// Passwords never come from the command line: from a file (its first line,
// without the line end; "-" is standard input) or typed on the terminal
// without echo.

#include <optional>
#include <string>

#include "app/jobs/app_error.hpp"
#include "core/result.hpp"

namespace lateryn::cli {

Expected<std::string, jobs::AppError> read_password_file(const std::string& path);

// Asks on the controlling terminal with echo off. Fails when there is no terminal.
Expected<std::string, jobs::AppError> prompt_password(const char* prompt);

}  // namespace lateryn::cli
