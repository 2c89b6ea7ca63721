#include "cli/progress_line.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

namespace lateryn::cli {
namespace {

bool stderr_is_terminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

// The width the line takes: the label's characters (not its UTF-8 bytes), a
// blank and "100%".
std::size_t line_width(std::string_view label) {
  std::size_t characters = 0;
  for (const char byte : label)
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++characters;
  return characters + 5;
}

}  // namespace

ProgressLine::ProgressLine(std::string_view label, const jobs::JobProgress& progress)
    : label_(label), progress_(progress), terminal_(stderr_is_terminal()) {}

ProgressLine::~ProgressLine() {
  if (shown_ < 0) return;
  // Blanks over the line, which every terminal and console understands (older
  // Windows consoles print escape sequences as they are), then back to its start.
  const std::string blanks(line_width(label_), ' ');
  std::fprintf(stderr, "\r%s\r", blanks.c_str());
  std::fflush(stderr);
}

void ProgressLine::update() {
  if (!terminal_ || progress_.total.load(std::memory_order_relaxed) < jobs::kProgressWorthShowing) return;
  const int percent = progress_.percent();
  if (percent == shown_) return;
  shown_ = percent;
  std::fprintf(stderr, "\r%.*s %3d%%", static_cast<int>(label_.size()), label_.data(), percent);
  std::fflush(stderr);
}

}  // namespace lateryn::cli
