/*
 * Ignores argv and splits the process's UTF-16 command line instead, converting each argument to
 * UTF-8.
 */
#include <windows.h>
#include <shellapi.h>

#include "app/platform/program_arguments.hpp"

namespace lateryn {

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> result;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return result;
  for (int i = 0; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminating zero: "abc" gives 4, and pop_back leaves 3. A failed
    // conversion gives an empty string.
    std::string text(size > 1 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, text.data(), size, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    result.push_back(std::move(text));
  }
  LocalFree(arguments);
  return result;
}

}  // namespace lateryn
