/*
 * Reads a password either from the controlling terminal with echo off or as raw bytes from
 * standard input. The prompt opens /dev/tty, so it works even when standard input is redirected.
 * The quiet-terminal object, the signal handler and two globals share the saved settings, so both
 * a normal return and an interrupt restore them. Just one such object may be active at a time.
 */
#include "cli/password_input.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>

#include <openssl/crypto.h>

#include "jobs/texts.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::cli {
namespace {

// While echo is off: the terminal and its settings, so that an interrupt
// (Ctrl-C, a hang-up, a kill) gives the user back a terminal that echoes.
int g_quiet_tty = -1;
termios g_saved_settings{};
const int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The default action is put back before the signal is raised again, so the process still ends as
// killed by that signal. The raised signal stays blocked until this handler returns.
extern "C" void restore_terminal_and_reraise(int signal_number) {
  if (g_quiet_tty >= 0) {
    ::tcsetattr(g_quiet_tty, TCSAFLUSH, &g_saved_settings);
    (void)!::write(g_quiet_tty, "\n", 1);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Echo off for its lifetime; the previous settings and handlers come back after.
class QuietTerminal {
 public:
  explicit QuietTerminal(int tty) : tty_(tty) {
    if (::tcgetattr(tty, &g_saved_settings) != 0) return;
    active_ = true;
    // Set before the handlers are installed, so the handler finds a terminal to restore from its
    // first call.
    g_quiet_tty = tty;
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
      ::sigaction(kRestoreSignals[i], &action, &previous_[i]);
    termios quiet = g_saved_settings;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // ECHONL still shows the line end of Enter, so later output starts on a new line.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  ~QuietTerminal() {
    if (!active_) return;
    ::tcsetattr(tty_, TCSAFLUSH, &g_saved_settings);
    g_quiet_tty = -1;
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) ::sigaction(kRestoreSignals[i], &previous_[i], nullptr);
  }

 private:
  int tty_;
  bool active_ = false;
  struct sigaction previous_[std::size(kRestoreSignals)] {};
};

}  // namespace

void read_standard_input_line(SecretText& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A read may bring bytes beyond the first line end; they stay in `text` for the caller to cut.
    text.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (text.view().find('\n') != std::string_view::npos) break;
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
}

InputStatus prompt_password(const char* prompt, SecretText& password) {
  password.clear();
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0)
    return jobs::AppError{std::string(texts::kNoTerminal), {}};
  {
    // The inner scope ends before the descriptor is closed, because the destructor still needs it.
    QuietTerminal quiet(tty);
    (void)!::write(tty, prompt, std::char_traits<char>::length(prompt));
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(tty, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      password.push_back(c);
    }
    c = 0;
  }
  ::close(tty);
  if (password.view().ends_with('\r')) password.pop_back();
  return {};
}

}  // namespace lateryn::cli
