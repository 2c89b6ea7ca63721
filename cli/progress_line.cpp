#include "cli/progress_line.hpp"

#include <unistd.h>

#include <cstdio>

namespace lateryn::cli {

ProgressLine::ProgressLine(std::string_view label, const jobs::JobProgress& progress)
    : label_(label), progress_(progress), terminal_(::isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
  if (shown_ < 0) return;
  // Back to the line's start, and clear it for what the job prints next.
  std::fputs("\r\033[K", stderr);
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
