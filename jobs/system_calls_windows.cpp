// The Windows side of system_info: the environment is read in UTF-16 (the
// narrow form would pass names through the ANSI code page), and `hostname`
// runs without a console window of its own.
#include "jobs/system_calls.hpp"

#include <windows.h>

#include <ctime>
#include <string>

namespace lateryn::jobs::system_calls {

// UTF-16 that is not valid (a lone surrogate) is not text: no value.
std::optional<std::string> environment_text(const char* ascii_name) {
  const std::wstring name(ascii_name, ascii_name + std::char_traits<char>::length(ascii_name));
  const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value.data(), size);
  if (length >= size) return std::nullopt;
  value.resize(length);
  if (value.empty()) return std::string();
  const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()),
                                          nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()), text.data(), bytes,
                        nullptr, nullptr);
  return text;
}

// Runs `hostname` (found on PATH, no shell) and returns its standard output.
std::optional<std::string> hostname_command_output() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::nullopt;
  // Only the writing end goes to the child.
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  wchar_t command[] = L"hostname";
  const BOOL started = ::CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                        &startup, &process);
  ::CloseHandle(write_end);
  if (!started) {
    ::CloseHandle(read_end);
    return std::nullopt;
  }
  std::string output;
  char buffer[256];
  DWORD n = 0;
  while (::ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) output.append(buffer, n);
  ::CloseHandle(read_end);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return output;
}

long utc_offset_seconds() {
  // Local time less UTC, both read from the one instant.
  const std::time_t now = std::time(nullptr);
  std::tm local{}, utc{};
  ::localtime_s(&local, &now);
  ::gmtime_s(&utc, &now);
  utc.tm_isdst = 0;
  local.tm_isdst = 0;
  return static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
}

}  // namespace lateryn::jobs::system_calls
