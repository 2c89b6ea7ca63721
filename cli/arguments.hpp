#pragma once
// A small command-line reader: positional arguments, options that take a
// value ("--out PATH" or "--out=PATH", repeatable), and flags.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lateryn::cli {

struct OptionSpec {
  std::set<std::string> with_value;  // e.g. "--out"
  std::set<std::string> flags;       // e.g. "--json"
};

struct ParsedArguments {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> values;
  std::set<std::string> flags;
  bool help = false;

  // The option's last value (possibly empty), or nothing when it was not given.
  std::optional<std::string> value(const std::string& name) const;
  const std::vector<std::string>& all(const std::string& name) const;
  bool flag(const std::string& name) const { return flags.count(name) != 0; }
};

struct UsageError {
  std::string message;
};

// Reads `args` (without the program and command names). "--" ends options.
std::variant<ParsedArguments, UsageError> parse_arguments(const std::vector<std::string>& args,
                                                          const OptionSpec& spec);

}  // namespace lateryn::cli
