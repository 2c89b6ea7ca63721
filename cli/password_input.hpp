#pragma once
// Passwords never come from the command line: from a file (its first line,
// without the line end; "-" is standard input) or typed on the terminal
// without echo.

#include <string>

#include "jobs/app_error.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::cli {

using InputStatus = Expected<void, jobs::AppError>;

// The file's first line without its line end ("-": standard input) into `password`.
InputStatus read_password_file(const std::string& path, SecretText& password);

// Reads standard input, binary, until its first line end or its end, into `text`.
void read_standard_input_line(SecretText& text);

// Asks on the controlling terminal with echo off; the typed line goes into
// `password`. Fails when there is no terminal.
InputStatus prompt_password(const char* prompt, SecretText& password);

}  // namespace lateryn::cli
