#pragma once
// The job layer's error: a message and the chain of causes behind it
// (operating-system errors, reader messages). Jobs show it as a failure text
// with a "Caused by:" block; loaders join the chain with ": ".

#include <string>
#include <vector>

namespace lateryn::jobs {

struct AppError {
  std::string message;
  std::vector<std::string> causes;

  // The message; then, when there are causes, a blank line, "Caused by:" and
  // each cause indented by four spaces (numbered when there are several).
  std::string failure_text() const;
  // The message and every cause joined with ": ".
  std::string joined() const;
};

// The text of an operating-system error, e.g. "No such file or directory (os error 2)";
// a full disk and a file past the size limit are told in Russian.
std::string os_error_text(int error_number);

}  // namespace lateryn::jobs
