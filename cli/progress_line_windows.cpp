// The Windows form of the progress line: only a console shows it (a pipe or
// a file gets none), and the line is erased with blanks, which every console
// understands; older consoles print escape sequences as they are.
#include <windows.h>

#include <cstdio>
#include <string>

#include "cli/progress_line.hpp"

namespace lateryn::cli {
namespace {

bool stderr_is_console() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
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
    : label_(label), progress_(progress), terminal_(stderr_is_console()) {}

ProgressLine::~ProgressLine() {
  if (shown_ < 0) return;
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
