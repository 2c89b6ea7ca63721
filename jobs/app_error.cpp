#include "jobs/app_error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jobs/texts.hpp"

namespace lateryn::jobs {

std::string AppError::failure_text() const {
  std::string text = message;
  if (causes.empty()) return text;
  text += "\n\nCaused by:";
  if (causes.size() == 1) {
    text += "\n    " + causes.front();
    return text;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    char index[32];
    std::snprintf(index, sizeof index, "%5zu: ", i);
    text += "\n";
    text += index;
    text += causes[i];
  }
  return text;
}

std::string AppError::joined() const {
  std::string text = message;
  for (const auto& cause : causes) text += ": " + cause;
  return text;
}

std::string os_error_text(int error_number) {
  const std::string number = " (os error " + std::to_string(error_number) + ")";
  // The errors a user can do something about are said in the program's language.
  if (error_number == ENOSPC || error_number == EDQUOT) return std::string(texts::kDiskFull) + number;
  if (error_number == EFBIG) return std::string(texts::kFileTooLarge) + number;
  char buffer[256];
  // The GNU strerror_r returns the text, which may not live in `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return text + number;
}

}  // namespace lateryn::jobs
