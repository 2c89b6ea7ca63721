// The Windows form of password_input: the console is asked with echo off
// through CONIN$ and read in UTF-16, so that any typed character arrives.
#include "cli/password_input.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include <openssl/crypto.h>

#include "jobs/texts.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::cli {
namespace {

// While echo is off: the console and its mode, so that Ctrl-C or a closed
// window gives the user back a console that echoes.
HANDLE g_quiet_console = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;

BOOL WINAPI restore_console(DWORD) {
  if (g_quiet_console != INVALID_HANDLE_VALUE) ::SetConsoleMode(g_quiet_console, g_saved_mode);
  return FALSE;  // the default handling (ending the program) goes on
}

class QuietConsole {
 public:
  explicit QuietConsole(HANDLE console) : console_(console) {
    if (!::GetConsoleMode(console, &g_saved_mode)) return;
    active_ = true;
    g_quiet_console = console;
    ::SetConsoleCtrlHandler(restore_console, TRUE);
    ::SetConsoleMode(console, (g_saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                                  ENABLE_PROCESSED_INPUT);
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;
  ~QuietConsole() {
    if (!active_) return;
    ::SetConsoleMode(console_, g_saved_mode);
    g_quiet_console = INVALID_HANDLE_VALUE;
    ::SetConsoleCtrlHandler(restore_console, FALSE);
  }

 private:
  HANDLE console_;
  bool active_ = false;
};

}  // namespace

void read_standard_input_line(SecretText& text) {
  // Binary, so that the bytes are the typed or piped ones, line ends included.
  ::_setmode(0, _O_BINARY);
  char buffer[4096];
  for (;;) {
    const int n = ::_read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (text.view().find('\n') != std::string_view::npos) break;
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
}

InputStatus prompt_password(const char* prompt, SecretText& password) {
  password.clear();
  const HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) {
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
    return jobs::AppError{std::string(texts::kNoTerminal), {}};
  }
  {
    QuietConsole quiet(input);
    DWORD written = 0;
    ::WriteFile(output, prompt, static_cast<DWORD>(std::char_traits<char>::length(prompt)), &written, nullptr);
    // One UTF-16 unit at a time, so that no buffer but the password holds
    // the typed text; a surrogate pair is converted once both halves are in.
    wchar_t units[2] = {0, 0};
    int held = 0;
    char bytes[8];
    for (;;) {
      DWORD got = 0;
      if (!::ReadConsoleW(input, &units[held], 1, &got, nullptr) || got == 0) break;
      if (units[held] == L'\n') break;
      if (units[held] >= 0xD800 && units[held] <= 0xDBFF && held == 0) {
        held = 1;
        continue;
      }
      const int n = ::WideCharToMultiByte(CP_UTF8, 0, units, held + 1, bytes, sizeof bytes, nullptr, nullptr);
      if (n > 0) password.append(std::string_view(bytes, static_cast<std::size_t>(n)));
      held = 0;
    }
    OPENSSL_cleanse(units, sizeof units);
    OPENSSL_cleanse(bytes, sizeof bytes);
    ::WriteFile(output, "\r\n", 2, &written, nullptr);  // the line end that echo would have shown
  }
  ::CloseHandle(input);
  ::CloseHandle(output);
  if (password.view().ends_with('\r')) password.pop_back();
  return {};
}

}  // namespace lateryn::cli
