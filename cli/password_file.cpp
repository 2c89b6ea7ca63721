#include "cli/password_input.hpp"

#include "jobs/file_io.hpp"
#include "jobs/texts.hpp"

namespace lateryn::cli {
namespace {

// The first line of `text` (without LF or CR LF) into `password`.
void take_first_line(const SecretText& text, SecretText& password) {
  const std::string_view all = text.view();
  std::size_t end = all.find('\n');
  if (end == std::string_view::npos) end = all.size();
  if (end > 0 && all[end - 1] == '\r') --end;
  password = all.substr(0, end);
}

}  // namespace

InputStatus read_password_file(const std::string& path, SecretText& password) {
  SecretText text;
  if (path == "-") {
    read_standard_input_line(text);
  } else {
    // A wiping read: the file may be a pipe, whose bytes a plain read would
    // pass through a large buffer on the stack.
    auto content = jobs::read_secret_file(jobs::path_from_utf8(path));
    if (!content)
      return jobs::AppError{texts::cannot_read_password_file(jobs::display_path(path)),
                            {jobs::os_error_text(content.error())}};
    const SecretBytes& bytes = content.value();
    text.append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  take_first_line(text, password);
  return {};
}

}  // namespace lateryn::cli
