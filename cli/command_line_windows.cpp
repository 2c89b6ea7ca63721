#include "cli/command_line.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

namespace lateryn::cli {
namespace {

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
  bytes.pop_back();  // the terminating zero
  return bytes;
}

}  // namespace

std::vector<std::string> command_line_arguments(int, char**) {
  ::SetConsoleOutputCP(CP_UTF8);
  // Lines end in "\n" alone, as on every other system, so that the output
  // in pipes and files is the same bytes everywhere (a text-mode stream
  // would write "\r\n"; the console shows either alike).
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> result;
  if (arguments == nullptr) return result;
  for (int i = 1; i < count; ++i) result.push_back(utf8(arguments[i]));
  ::LocalFree(arguments);
  return result;
}

}  // namespace lateryn::cli
