#include "cli/password_input.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/jobs/file_io.hpp"
#include <openssl/crypto.h>

#include "core/secret.hpp"

namespace lateryn::cli {
namespace {

// The first line without its line end (LF or CR LF).
std::string first_line(std::string& text) {
  std::size_t end = text.find('\n');
  if (end == std::string::npos) end = text.size();
  if (end > 0 && text[end - 1] == '\r') --end;
  std::string line = text.substr(0, end);
  wipe(text);
  return line;
}

}  // namespace

Expected<std::string, jobs::AppError> read_password_file(const std::string& path) {
  std::string text;
  if (path == "-") {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.find('\n') != std::string::npos) break;
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
  } else {
    auto content = jobs::read_whole_file(path);
    if (!content) return jobs::AppError{"не удалось прочитать файл пароля " + path, {jobs::os_error_text(content.error())}};
    text = std::move(content).value();
  }
  return first_line(text);
}

Expected<std::string, jobs::AppError> prompt_password(const char* prompt) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0)
    return jobs::AppError{"нет терминала для ввода пароля — укажите --password-file FILE (\"-\" — стандартный ввод)", {}};
  termios saved{};
  const bool is_terminal = ::tcgetattr(tty, &saved) == 0;
  if (is_terminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  (void)!::write(tty, prompt, std::char_traits<char>::length(prompt));
  std::string text;
  text.reserve(1024);  // growth would leave partial copies behind in freed memory
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    text += c;
  }
  if (is_terminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
  ::close(tty);
  return first_line(text);
}

}  // namespace lateryn::cli
